// The segment workers: the same packets however many workers draw and
// encode them; segments reach the writer in order whatever order they
// finish in, those that wait past the memory bound from a temporary file;
// the first failure of a worker or of the writer ends the render with its
// kind, after every thread is joined.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/render_engine/output/segment_handover.h"
#include "platform/render_engine/pipeline/segment_workers.h"
#include "platform/render_engine/pipeline/worker_budget.h"
#include "render_engine_support.h"

namespace corvana::media::testing {
namespace {

using engine::FrameSpan;
using engine::kSegmentFrames;

struct Picture {
  std::int64_t pts, dts, duration;
  int flags;
  std::string bytes;
  bool operator==(const Picture&) const = default;
};

Picture pictureOf(const AVPacket& packet) {
  return {packet.pts, packet.dts, packet.duration, packet.flags,
          std::string(reinterpret_cast<const char*>(packet.data), packet.size)};
}

// Four whole segments and seven frames of the street clip (320 x 240).
struct StreetRender {
  std::shared_ptr<Composition> composition = std::make_shared<Composition>();
  engine::DrawingPlan plan;

  explicit StreetRender(const std::string& clip = fixture("parts_street.mp4")) {
    CompositionTrack& video = *composition->addMutableTrack(MediaType::video);
    const auto asset = Asset::open(clip);
    const double seconds = static_cast<double>(4 * kSegmentFrames + 7) / 30;
    if (!video.insertTimeRange(span(0, seconds), asset, asset->tracks(MediaType::video).at(0),
                               at(0))) {
      throw std::runtime_error("cannot place " + clip);
    }
    plan.media = composition.get();
    plan.renderSize = {320, 240};
    plan.width = 320;
    plan.height = 240;
    plan.grid = engine::makeFrameGrid(seconds, {30, 1});
  }

  Result<std::vector<Picture>> encode(FrameSpan frames, engine::WorkerShare share) const {
    std::vector<Picture> pictures;
    CORVANA_CHECK(engine::encodeSegments(
        plan, frames, share,
        [&](AVPacket& packet) {
          pictures.push_back(pictureOf(packet));
          return done();
        },
        [](float) {}));
    return pictures;
  }
};

TEST(RenderEngineWorkers, TheSamePacketsWhateverTheWorkersAndTheirDecoders) {
  const StreetRender render;
  const FrameSpan all{0, render.plan.grid.count};
  const auto one = render.encode(all, {1, 0});
  ASSERT_TRUE(one) << one.error().message;
  ASSERT_EQ(static_cast<std::int64_t>(one->size()), all.size());
  for (const engine::WorkerShare share :
       {engine::WorkerShare{2, 1}, engine::WorkerShare{3, 2}, engine::WorkerShare{8, 0}}) {
    const auto many = render.encode(all, share);
    ASSERT_TRUE(many) << many.error().message;
    EXPECT_TRUE(*many == *one) << share.workers << " workers";
  }
  // A part of the render, as another machine makes it: the whole render's
  // packets of those segments.
  const FrameSpan middle{kSegmentFrames, 3 * kSegmentFrames};
  const auto part = render.encode(middle, {2, 1});
  ASSERT_TRUE(part) << part.error().message;
  EXPECT_TRUE(*part ==
              std::vector<Picture>(one->begin() + middle.begin, one->begin() + middle.end));
}

TEST(RenderEngineWorkers, AWriterThatFailsStopsEveryWorker) {
  const StreetRender render;
  int written = 0;
  const Status outcome = engine::encodeSegments(
      render.plan, {0, render.plan.grid.count}, {4, 1},
      [&](AVPacket&) -> Status {
        if (++written == kSegmentFrames + 5) return Error{ErrorKind::writeFailed, "disk full"};
        return done();
      },
      [](float) {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::writeFailed);
  EXPECT_EQ(outcome.error().message, "disk full");
  EXPECT_EQ(written, kSegmentFrames + 5);
}

TEST(RenderEngineWorkers, ASourceThatCannotBeReadFailsTheRenderWithItsKind) {
  ScratchDir dir;
  const std::string copy = dir.file("clip.mp4");
  corvana::testing::writeFile(copy, readFile(fixture("parts_street.mp4")));
  const StreetRender render(copy);
  // The file goes away once its header was read: every worker's decoder
  // fails to open it.
  std::remove(copy.c_str());
  const auto outcome = render.encode({0, render.plan.grid.count}, {3, 1});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::cannotOpen);
  EXPECT_EQ(outcome.error().message, "cannot read " + copy + ": No such file or directory");
}

// Segments of one picture each, numbered by their index.
engine::EncodedSegment segmentOf(std::int64_t index, std::size_t size) {
  engine::EncodedSegment segment;
  ff::Packet packet = ff::makePacket();
  EXPECT_EQ(av_new_packet(packet.get(), static_cast<int>(size)), 0);
  std::memset(packet->data, static_cast<int>('a' + index), size);
  packet->pts = packet->dts = index;
  EXPECT_TRUE(segment.append(*packet));
  return segment;
}

TEST(RenderEngineWorkers, SegmentsReachTheWriterInOrderThoseWaitingPastTheBoundFromDisk) {
  // Room for one waiting segment of 1000 bytes: the second spills.
  engine::SegmentHandover handover({0, 4}, 1500);
  for (std::int64_t expected = 0; expected < 4; ++expected) {
    EXPECT_EQ(handover.nextSegment(), std::optional<std::int64_t>(expected));
  }
  EXPECT_EQ(handover.nextSegment(), std::nullopt);
  for (std::int64_t index : {3, 1, 2, 0}) {
    EXPECT_TRUE(handover.deliver(index, segmentOf(index, 1000)));
  }
  for (std::int64_t index = 0; index < 4; ++index) {
    auto segment = handover.take(index);
    ASSERT_TRUE(segment);
    std::vector<Picture> pictures;
    ASSERT_TRUE(segment->replay([&](AVPacket& packet) {
      pictures.push_back(pictureOf(packet));
      return done();
    }));
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].pts, index);
    EXPECT_EQ(pictures[0].bytes, std::string(1000, static_cast<char>('a' + index)));
  }
}

TEST(RenderEngineWorkers, AWorkersFailureWakesTheWriterAndEndsTheHandover) {
  engine::SegmentHandover handover({0, 3}, 1 << 20);
  ASSERT_TRUE(handover.nextSegment());
  std::thread worker([&] { handover.fail(Error{ErrorKind::outOfMemory, "out of memory"}); });
  const auto taken = handover.take(0);
  worker.join();
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, ErrorKind::outOfMemory);
  EXPECT_EQ(handover.nextSegment(), std::nullopt);
  EXPECT_FALSE(handover.deliver(1, segmentOf(1, 10)));
}

TEST(RenderEngineWorkers, WorkersAreBoundedByTheCoresAndByMemory) {
  const engine::WorkerLoad hd{1920 * 1080, 1920 * 1080, 1};
  const engine::WorkerLoad uhd{1080 * 1920, 3840 * 2160, 2};
  const std::int64_t plenty = std::int64_t{1} << 40;
  struct Case {
    engine::MachineSize machine;
    engine::WorkerLoad load;
    int workers;
  } cases[] = {
      {{1, plenty}, hd, 1},
      {{2, plenty}, hd, 1},
      {{64, 0}, hd, 1},
      {{64, 2 * 4 * engine::workerBytes(uhd, 16)}, uhd, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine::shareMachine(c.machine, c.load).workers, c.workers)
        << c.machine.cpus << " cpus";
  }
  // More cores never give fewer workers; one worker leaves its decoders to
  // the library.
  int last = 0;
  for (int cpus = 1; cpus <= 128; ++cpus) {
    const auto share = engine::shareMachine({cpus, plenty}, hd);
    EXPECT_GE(share.workers, last);
    if (share.workers == 1) {
      EXPECT_EQ(share.decodeThreads, 0);
    }
    last = share.workers;
  }
  EXPECT_GT(last, 8);
}

}  // namespace
}  // namespace corvana::media::testing
