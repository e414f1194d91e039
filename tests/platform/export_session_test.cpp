/*
 * Runs an `ExportSession` subclass whose `run` just counts and succeeds, to check that a handler
 * may delete its session and that a second start does not export again.
 */
#include "platform/media/model/export_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

namespace corvana::media {
namespace {

class CountingExport final : public ExportSession {
 public:
  CountingExport() : ExportSession(std::make_shared<Composition>()) {}
  // Has to happen here, while `runs` and the `run` override still exist for the worker to use.
  ~CountingExport() override { finishWorker(); }
  std::atomic<int> runs{0};

 protected:
  bool run(std::string&) override {
    ++runs;
    return true;
  }
};

TEST(ExportSessionTest, ItsCompletionHandlerMayDestroyIt) {
  std::binary_semaphore done(0);
  auto* session = new CountingExport;
  session->exportAsynchronously([session, &done] {
    delete session;
    done.release();
  });
  done.acquire();
}

TEST(ExportSessionTest, ExportsOnceHoweverOftenItIsStarted) {
  CountingExport session;
  std::binary_semaphore done(0);
  session.exportAsynchronously([&done] { done.release(); });
  done.acquire();
  bool handled = false;
  session.exportAsynchronously([&handled] { handled = true; });
  // Checked without waiting: starting a completed session calls the handler before
  // `exportAsynchronously` returns.
  EXPECT_TRUE(handled);
  EXPECT_EQ(session.runs.load(), 1);
  EXPECT_EQ(session.status(), ExportStatus::completed);
}

}  // namespace
}  // namespace corvana::media
