/*
 * Stores a layer's transforms and opacities as time-ordered settings, answers which one holds at a
 * given time, and finds the instruction that covers a time. The setters insert through one helper
 * that keeps each list sorted, and the getters scan the same list for the latest setting not after
 * the time asked. Non-numeric times are dropped on entry, since an unordered one would break the
 * sorting.
 */
#include "platform/media/model/video_composition.h"

#include <algorithm>

namespace corvana::media {
namespace {

// Inserts keeping `list` ordered by `key`; a setting at a time that already
// has one replaces it, as a later call wins.
template <class Setting, class Key>
void place(std::vector<Setting>& list, Setting setting, Key key) {
  // Taken before the setting is moved into the list.
  const MediaTime at = key(setting);
  // Finds the first entry not before the new one. With settings at 0, 2 and 4 s, one at 2 replaces
  // the second and one at 3 goes in before 4.
  auto it =
      std::find_if(list.begin(), list.end(), [&](const Setting& s) { return !(key(s) < at); });
  if (it != list.end() && key(*it) == at) {
    *it = std::move(setting);
  } else {
    list.insert(it, std::move(setting));
  }
}

// The last setting whose time is at or before `t`.
template <class Setting, class Key>
const Setting* latestAtOrBefore(const std::vector<Setting>& list, MediaTime t, Key key) {
  const Setting* found = nullptr;
  for (const auto& s : list) {
    if (key(s) <= t) found = &s;
  }
  return found;
}

}  // namespace

void VideoCompositionLayerInstruction::setTransform(const graphics::AffineTransform& transform,
                                                    MediaTime at) {
  if (!at.isNumeric()) return;
  place(transforms_, TransformSetting{at, transform},
        [](const TransformSetting& s) { return s.at; });
}

void VideoCompositionLayerInstruction::setOpacity(float opacity, MediaTime at) {
  if (!at.isNumeric()) return;
  place(opacities_, OpacitySetting{{at, MediaTime::zero()}, opacity, opacity},
        [](const OpacitySetting& s) { return s.range.start; });
}

void VideoCompositionLayerInstruction::setOpacityRamp(float from, float to, TimeRange range) {
  if (!range.start.isNumeric() || !range.duration.isNumeric()) return;
  // A zero length turns the ramp into a step straight to `to`.
  if (range.duration < MediaTime::zero()) range.duration = MediaTime::zero();
  place(opacities_, OpacitySetting{range, from, to},
        [](const OpacitySetting& s) { return s.range.start; });
}

graphics::AffineTransform VideoCompositionLayerInstruction::transformAt(MediaTime t) const {
  const auto* s = latestAtOrBefore(transforms_, t, [](const TransformSetting& x) { return x.at; });
  return s ? s->transform : graphics::AffineTransform::identity();
}

double VideoCompositionLayerInstruction::opacityAt(MediaTime t) const {
  const auto* s =
      latestAtOrBefore(opacities_, t, [](const OpacitySetting& x) { return x.range.start; });
  if (s == nullptr) return 1.0;
  // The end value holds after the ramp and for a plain setting; leaving here also keeps a zero
  // duration out of the division below.
  if (!(t < s->range.end()) || !(s->range.duration > MediaTime::zero())) return s->to;
  // A ramp from 1 to 0 starting at 2 s and lasting 4 s gives at 3 s a fraction of 0.25, so an
  // opacity of 0.75.
  const double fraction = (t - s->range.start).seconds() / s->range.duration.seconds();
  return s->from + (s->to - s->from) * fraction;
}

bool VideoCompositionInstruction::covers(MediaTime t) const {
  return timeRange_.start <= t && t < timeRange_.end();
}

const VideoCompositionInstruction* VideoComposition::instructionAt(MediaTime t) const {
  for (const auto& instruction : instructions_) {
    if (instruction.covers(t)) return &instruction;
  }
  return nullptr;
}

}  // namespace corvana::media
