#include "platform/media/model/export_session.h"

namespace corvana::media {

ExportSession::ExportSession(std::shared_ptr<const Composition> composition) {
  settings_.composition = std::move(composition);
}

ExportSession::~ExportSession() {
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id()) {
    // Destroyed by its own completion handler, the last thing the worker
    // runs: nothing of the session is touched after it returns.
    worker_.detach();
    return;
  }
  worker_.join();
}

void ExportSession::exportAsynchronously(std::function<void()> completion) {
  if (worker_.joinable() || status_.load() != ExportStatus::unknown) {
    // A session exports once; a later call changes nothing, and its caller,
    // waiting for the handler, is not left waiting.
    if (completion) completion();
    return;
  }
  status_.store(ExportStatus::waiting);
  worker_ = std::thread(
      [this, job = makeJob(), settings = settings_, completion = std::move(completion)] {
        status_.store(ExportStatus::exporting);
        std::string description;
        bool ok = false;
        try {
          if (job) {
            const Status outcome = job(settings, [this](float value) { reportProgress(value); });
            ok = outcome.ok();
            if (!ok) description = outcome.error().message;
          }
        } catch (const std::bad_alloc&) {
          description = "out of memory";
        } catch (const std::exception& e) {
          description = e.what();
        } catch (...) {
          description.clear();
        }
        if (ok) {
          reportProgress(1);
        } else if (!description.empty()) {
          std::lock_guard lock(errorMutex_);
          error_ = description;
        }
        status_.store(ok ? ExportStatus::completed : ExportStatus::failed);
        if (completion) completion();
      });
}

std::optional<std::string> ExportSession::error() const {
  std::lock_guard lock(errorMutex_);
  return error_;
}

void ExportSession::reportProgress(float value) {
  float current = progress_.load();
  while (value > current && !progress_.compare_exchange_weak(current, value)) {
  }
}

}  // namespace corvana::media
