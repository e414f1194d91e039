// Arbitrary clip values (not-a-number, infinities, huge, tiny and negative
// numbers, every speed) through the timeline plan, the dissolve walk, the
// video composition built from them and the fade's key frames. The plan keeps
// one start and one duration per clip, every start at least 0 and every
// duration at least 0.05 / 8 s; nothing crashes.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <variant>

#include "fuzz/fuzz_checks.h"
#include "render/dissolve_walk.h"
#include "render/driver/timeline_assembly.h"
#include "render/driver/video_composition_builder.h"
#include "render/overlay/overlays.h"
#include "render/render_decisions.h"
#include "render/render_geometry.h"
#include "render/timeline_plan.h"

namespace {

using corvana::fuzz::require;
namespace media = corvana::media;
namespace render = corvana::render;

// A double from the input: mostly values near the limits that matter, else
// any bit pattern at all.
double anyNumber(FuzzedDataProvider& input) {
  // The table holds the bounds checked further down together with their near misses: 0.05 beside
  // the double just under it, and 0.00625, which is 0.05 / 8, the shortest duration checkPlan
  // accepts.
  static constexpr double kNotable[] = {0.0,
                                        -0.0,
                                        0.05,
                                        0.04999999999999999,
                                        0.1,
                                        0.00625,
                                        1.0,
                                        2.0,
                                        8.0,
                                        0.5,
                                        -1.0,
                                        1e-300,
                                        std::numeric_limits<double>::denorm_min(),
                                        1e15,
                                        9.3e15,
                                        1e300,
                                        std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN()};
  // Once the input bytes run out, each draw gives the lowest value of its range, so this takes
  // case 0 and then the table's first entry: an exhausted input goes on yielding 0.0.
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return input.PickValueInArray(kNotable);
    case 1:
      // This draw spans the finite doubles only; not-a-number and the infinities come from the
      // table or from the raw bits below.
      return input.ConsumeFloatingPoint<double>();
    default:
      return std::bit_cast<double>(input.ConsumeIntegral<std::uint64_t>());
  }
}

std::optional<double> maybeNumber(FuzzedDataProvider& input) {
  // An exhausted input draws false here, so a missing tail gives 0.0 and not an absent value.
  if (input.ConsumeBool()) return std::nullopt;
  return anyNumber(input);
}

// Put as `>=` inside a require so that not-a-number fails the check; the form `!(value < limit)`
// would let it through.
bool atLeast(double value, double limit) {
  return value >= limit;  // false for not-a-number
}

// Needs at least one clip, since it reads front() and back(). The two size checks come first
// because the loop indexes both lists by the clip's number.
void checkPlan(const render::TimelinePlan& plan, const std::vector<render::ClipSpec>& clips,
               double overlap) {
  require(plan.starts.size() == clips.size(), "one start per clip");
  require(plan.durations.size() == clips.size(), "one duration per clip");
  require(plan.starts.front() == 0, "the first clip starts at 0");
  for (std::size_t i = 0; i < clips.size(); ++i) {
    require(atLeast(plan.starts[i], 0), "every start at least 0");
    require(atLeast(plan.durations[i], 0.05 / 8), "every duration at least 0.00625 s");
  }
  // Compared exactly, with no tolerance: the plan has to reach its total by this same addition. An
  // infinite end still equals itself, while a not-a-number total fails.
  require(plan.totalDuration == plan.starts.back() + plan.durations.back(),
          "the total is the end of the last clip");
  require(plan.trackCount == 1 || plan.trackCount == 2, "one or two video tracks");
  require(atLeast(plan.overlap, 0), "the overlap is not negative");
  // Holds in one direction only, and looks at the overlap asked for, not at plan.overlap. A zero,
  // negative, infinite or not-a-number request may end with either track count.
  if (std::isfinite(overlap) && overlap > 0) require(plan.trackCount == 2, "a dissolve has two");
}

void checkSegments(const std::vector<render::LayerSegment>& segments,
                   const render::TimelinePlan& plan) {
  // Relies on checkPlan having run first: it has held trackCount to 1 or 2, so the cast cannot
  // turn a negative count into a huge one.
  const auto tracks = static_cast<std::size_t>(plan.trackCount);
  const auto checkLayer = [&](const render::SegmentLayer& layer) {
    require(layer.track < tracks, "a layer's track exists");
    for (const auto& change : layer.transforms) {
      require(change.clip < plan.starts.size(), "a transform belongs to a clip");
    }
  };
  if (plan.trackCount == 2) {
    require(segments.size() <= 2 * plan.starts.size(), "at most two stretches per clip");
  } else {
    require(segments.size() == 1, "one stretch without a dissolve");
  }
  for (const auto& segment : segments) {
    require(!(segment.range.start < media::MediaTime::zero()), "no stretch before 0");
    checkLayer(segment.top);
    if (segment.bottom) {
      require(plan.trackCount == 2, "two layers only in a dissolve");
      checkLayer(*segment.bottom);
    }
  }
}

void checkOpacity(const corvana::graphics::OpacityAnimation& animation, double t) {
  // No value at `t` is an accepted answer. A not-a-number value is not, as both comparisons are
  // false for it.
  const auto value = animation.valueAt(t);
  if (value) require(*value >= 0 && *value <= 1, "opacities stay within 0 to 1");
}

void checkFade(const render::TimelinePlan& plan, std::optional<double> transitionDuration) {
  // The same span goes to the key frames and to the animation built from them: key times are
  // fractions of it, so two different spans would put the frames at the wrong seconds.
  const double span = render::fadeSpan(plan.totalDuration);
  const auto frames =
      render::fadeKeyFrames(plan.starts, render::fadeHalf(transitionDuration), span);
  require(frames.keyTimes.size() == frames.values.size(), "one value per key time");
  for (std::size_t i = 0; i < frames.keyTimes.size(); ++i) {
    require(frames.keyTimes[i] >= 0 && frames.keyTimes[i] <= 1, "key times within the span");
    // Strictly greater, so clips that share a start must not leave two frames at one key time.
    if (i > 0) require(frames.keyTimes[i] > frames.keyTimes[i - 1], "key times increase");
  }
  const auto fade = render::fadeAnimation(frames, span);
  for (const double start : plan.starts) checkOpacity(fade, start);
  checkOpacity(fade, plan.totalDuration);
  for (std::size_t i = 0; i < plan.starts.size(); ++i) {
    checkOpacity(render::captionAnimation(plan.starts[i], plan.durations[i]), plan.starts[i]);
  }
}

}  // namespace

// The order of the draws is what gives the bytes their meaning: a draw added or moved changes what
// saved inputs decode to. The plan is checked before anything is derived from it, because the
// later checks index its lists and trust its track count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  render::ProjectSpec project;
  project.output = "out.mp4";
  // Never 0, because checkPlan and the plan's first and last entries need a clip.
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, 40);
  for (std::size_t i = 0; i < count; ++i) {
    render::ClipSpec clip;
    clip.start = anyNumber(input);
    clip.duration = anyNumber(input);
    clip.speed = maybeNumber(input);
    clip.volume = maybeNumber(input);
    project.clips.push_back(clip);
  }
  project.transition = input.PickValueInArray({"dissolve", "fade", "none"});
  project.transitionDuration = maybeNumber(input);
  // The command's own road to the overlap, or (now and then) any overlap at
  // all, which the plan promises to survive too.
  const bool anyOverlap = input.ConsumeIntegralInRange<int>(0, 9) == 0;
  // Only the chosen branch draws bytes. About one input in ten takes any number; an exhausted one
  // does too, with an overlap of 0.0.
  const double overlap = anyOverlap ? anyNumber(input) : render::resolveTransition(project).overlap;

  const render::TimelinePlan plan = render::planTimeline(project.clips, overlap);
  checkPlan(plan, project.clips, overlap);
  for (std::size_t i = 0; i < project.clips.size(); ++i) {
    const auto timing = render::clipTiming(project.clips[i], plan, i);
    require(!(timing.sourceRange.start < media::MediaTime::zero()), "sources start at 0 or later");
    // Both sides are media times, so 0.05 goes through the same conversion as a limit and is not
    // compared as a raw double.
    require(!(timing.sourceRange.duration < media::MediaTime::fromSeconds(0.05)),
            "at least 0.05 s of source");
    require(timing.track < static_cast<std::size_t>(plan.trackCount), "a clip's track exists");
    const float volume = render::clipVolume(project.clips[i]);
    // The clip's own volume may be negative, infinite or not-a-number, so this holds clipVolume to
    // bringing each of them into range.
    require(volume >= 0 && volume <= 1, "volumes within 0 to 1");
  }
  checkSegments(render::layerSegments(plan), plan);
  // Runs whichever transition was picked, so the fade's arithmetic also meets plans with
  // overlapping clips.
  checkFade(plan, project.transitionDuration);

  // The video composition as the render builds it, for clips whose files do
  // not exist (each keeps its slot without media).
  for (auto& clip : project.clips) clip.file = "";
  const auto timeline = render::assembleTimeline(project.clips, plan).value();
  require(timeline.pictures.size() == project.clips.size(), "one picture entry per clip");
  const corvana::graphics::Size renderSize = render::targetSize(
      input.PickValueInArray({"16:9", "9:16", "1:1", "4:3"}), render::kFallbackCompositionSize);
  const auto composition = render::makeVideoComposition(timeline, plan, renderSize);
  for (const double t : plan.starts) {
    // A start that no instruction covers gives null and is passed over; only the layers of an
    // instruction that is found are checked.
    if (const auto* instruction = composition->instructionAt(media::MediaTime::fromSeconds(t))) {
      for (const auto& layer : instruction->layerInstructions()) {
        const double opacity = layer.opacityAt(media::MediaTime::fromSeconds(t));
        require(opacity >= 0 && opacity <= 1, "layer opacities within 0 to 1");
      }
    }
  }
  return 0;
}
