/*
 * Runs an export job once on a worker thread while the calling thread reports progress and waits.
 * The status moves from unknown to waiting, exporting and then completed or failed, and the first
 * move decides which call may run the job. Status and progress are atomics, while the error has a
 * mutex.
 */
#include "platform/media/model/export_session.h"

#include <semaphore>
#include <system_error>
#include <thread>

namespace corvana::media {

ExportSession::ExportSession(std::shared_ptr<const Composition> composition) {
  settings_.composition = std::move(composition);
}

Status ExportSession::exportAndWait(const std::function<void(float)>& whileRunning,
                                    std::chrono::milliseconds interval) {
  ExportStatus expected = ExportStatus::unknown;
  if (!status_.compare_exchange_strong(expected, ExportStatus::waiting)) {
    // A session exports once.
    if (auto failure = error()) return std::move(*failure);
    return done();
  }
  // Released by the worker as the last thing it does; lives on this stack,
  // which outlives the worker because the worker is joined below.
  std::binary_semaphore finished(0);
  std::thread worker;
  try {
    // The job and a copy of the settings are made on the calling thread and moved into the worker,
    // so later setter calls do not reach a running export.
    worker = std::thread([this, &finished, job = makeJob(), settings = settings_] {
      run(job, settings);
      finished.release();
    });
  } catch (const std::system_error&) {
    std::lock_guard lock(errorMutex_);
    error_ = prefixed("cannot start the export: ", errorOfCurrentException());
    status_.store(ExportStatus::failed);
    return *error_;
  }
  if (whileRunning) {
    // The wait ends as soon as the worker releases the semaphore, so a finished export is not held
    // up for the rest of an interval.
    do {
      whileRunning(progress());
    } while (!finished.try_acquire_for(interval));
  }
  worker.join();
  if (auto failure = error()) return std::move(*failure);
  return done();
}

void ExportSession::run(const Job& job, const ExportSettings& settings) {
  status_.store(ExportStatus::exporting);
  std::optional<Error> failure;
  Status outcome = statusCatching([&]() -> Status {
    if (!job) return Error{ErrorKind::internal, "internal error: the export has nothing to run"};
    return job(settings, [this](float value) { reportProgress(value); });
  });
  if (!outcome) failure = std::move(outcome).takeError();
  const bool failed = failure.has_value();
  if (failed) {
    if (failure->message.empty()) failure->message = "unknown";
    std::lock_guard lock(errorMutex_);
    error_ = std::move(failure);
  } else {
    reportProgress(1);
  }
  // Stored last, so that a thread which sees the failed status also finds the error, and one which
  // sees completed finds progress at 1.
  status_.store(failed ? ExportStatus::failed : ExportStatus::completed);
}

std::optional<Error> ExportSession::error() const {
  std::lock_guard lock(errorMutex_);
  return error_;
}

void ExportSession::reportProgress(float value) {
  float current = progress_.load();
  // A failed exchange reloads `current`, so the loop ends once the value is stored or no longer
  // higher: after 0.6, a report of 0.4 is dropped.
  while (value > current && !progress_.compare_exchange_weak(current, value)) {
  }
}

}  // namespace corvana::media
