#include "platform/media/model/export_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

namespace corvana::media {
namespace {

class CountingExport final : public ExportSession {
 public:
  CountingExport() : ExportSession(std::make_shared<Composition>()) {}
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

 protected:
  Job makeJob() const override {
    return [runs = runs](const ExportSettings&, const std::function<void(float)>&) -> Status {
      ++*runs;
      return done();
    };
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
  EXPECT_TRUE(handled);
  EXPECT_EQ(session.runs->load(), 1);
  EXPECT_EQ(session.status(), ExportStatus::completed);
}

// The worker's job owns what it uses: a session that goes away while its
// export runs waits for it, and no engine has to remember to.
TEST(ExportSessionTest, GoingAwayWaitsForTheRunningExport) {
  std::shared_ptr<std::atomic<int>> runs;
  {
    CountingExport session;
    runs = session.runs;
    session.exportAsynchronously(nullptr);
  }
  EXPECT_EQ(runs->load(), 1);
}

}  // namespace
}  // namespace corvana::media
