#include "platform/media/model/export_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace corvana::media {
namespace {

// An export whose work is a function the test gives.
class ScriptedExport final : public ExportSession {
 public:
  using Work = std::function<Status(const std::function<void(float)>&)>;
  explicit ScriptedExport(Work work)
      : ExportSession(std::make_shared<Composition>()), work_(std::move(work)) {}
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

 protected:
  Job makeJob() const override {
    return [runs = runs, work = work_](const ExportSettings&,
                                       const std::function<void(float)>& progress) -> Status {
      ++*runs;
      return work(progress);
    };
  }

 private:
  Work work_;
};

Status succeed(const std::function<void(float)>&) {
  return done();
}

TEST(ExportSessionTest, ExportsOnceHoweverOftenItIsStarted) {
  ScriptedExport session(succeed);
  EXPECT_TRUE(session.exportAndWait().ok());
  EXPECT_TRUE(session.exportAndWait().ok());
  EXPECT_EQ(session.runs->load(), 1);
  EXPECT_EQ(session.status(), ExportStatus::completed);
  EXPECT_EQ(session.progress(), 1.0f);
}

// The worker is joined before the call returns, so a session may go at
// once, whoever holds it; run many times so that a sanitizer sees any
// overlap of the worker's end with the session's destruction.
TEST(ExportSessionTest, ItMayGoAsSoonAsItsExportReturns) {
  for (int round = 0; round < 2000; ++round) {
    auto session = std::make_unique<ScriptedExport>(succeed);
    ASSERT_TRUE(session->exportAndWait([](float) {}, std::chrono::milliseconds(0)).ok());
    session.reset();
  }
}

// A failure reaches the caller with the kind it had where it arose; a
// thrown exception becomes a failure of its own kind.
TEST(ExportSessionTest, AFailureKeepsItsKind) {
  struct Case {
    ScriptedExport::Work work;
    ErrorKind kind;
    const char* message;
  };
  const std::vector<Case> cases = {
      {[](const auto&) -> Status {
         return Error{ErrorKind::damaged, "clip.mp4 is cut short"};
       },
       ErrorKind::damaged, "clip.mp4 is cut short"},
      {[](const auto&) -> Status {
         return Error{ErrorKind::unsupported, "no decoder for x"};
       },
       ErrorKind::unsupported, "no decoder for x"},
      {[](const auto&) -> Status { throw std::bad_alloc(); }, ErrorKind::outOfMemory,
       "out of memory"},
      {[](const auto&) -> Status {
         return Error{ErrorKind::writeFailed, ""};
       },
       ErrorKind::writeFailed, "unknown"},
  };
  for (const Case& c : cases) {
    ScriptedExport session(c.work);
    const Status outcome = session.exportAndWait();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, c.kind);
    EXPECT_EQ(outcome.error().message, c.message);
    EXPECT_EQ(session.status(), ExportStatus::failed);
    ASSERT_TRUE(session.error().has_value());
    EXPECT_EQ(session.error()->kind, c.kind);
    // Asked again, the same outcome, and nothing runs twice.
    EXPECT_EQ(session.exportAndWait().error().kind, c.kind);
    EXPECT_EQ(session.runs->load(), 1);
  }
}

TEST(ExportSessionTest, ProgressIsSeenOnTheCallingThreadWhileTheExportRuns) {
  ScriptedExport session([](const std::function<void(float)>& progress) -> Status {
    for (int i = 1; i <= 10; ++i) {
      progress(i / 20.0f);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  });
  std::vector<float> seen;
  const auto caller = std::this_thread::get_id();
  ASSERT_TRUE(session
                  .exportAndWait(
                      [&](float progress) {
                        EXPECT_EQ(std::this_thread::get_id(), caller);
                        seen.push_back(progress);
                      },
                      std::chrono::milliseconds(1))
                  .ok());
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The session sets 1 once the work has returned, which a look taken just
  // before the worker ends may catch; everything before that is the work's.
  for (const float progress : seen) EXPECT_TRUE(progress <= 0.5f || progress == 1.0f) << progress;
}

}  // namespace
}  // namespace corvana::media
