#pragma once

#include <string>

#include "platform/base/result.h"
#include "platform/graphics/rgb_image.h"
#include "platform/media/model/media_time.h"

namespace corvana::media {

// Grabs single pictures from the first video track of a media file, at full
// stored resolution in 8-bit RGB. Nothing is read until an image is asked
// for; each request opens the file afresh.
class ImageGenerator {
 public:
  explicit ImageGenerator(std::string path) : path_(std::move(path)) {}

  // Turn and mirror the picture as the track's preferred transform says, so
  // that a recording made upright comes out upright. Off by default.
  void setAppliesPreferredTrackTransform(bool applies) { appliesTransform_ = applies; }
  // How far before and after the requested time the delivered frame may lie.
  // Both are unlimited by default; an invalid or negative tolerance is zero.
  void setRequestedTimeToleranceBefore(MediaTime tolerance) { toleranceBefore_ = tolerance; }
  void setRequestedTimeToleranceAfter(MediaTime tolerance) { toleranceAfter_ = tolerance; }

  // The picture at `time`: of the frames within the tolerances, the one that
  // is cheapest to decode, and among those the nearest. When no picture can
  // be had, the error says what failed, naming the file where it matters.
  // `actualTime`, when given, receives the frame's time.
  Result<graphics::RgbImage> copyImage(MediaTime time, MediaTime* actualTime) const;

 private:
  std::string path_;
  bool appliesTransform_ = false;
  MediaTime toleranceBefore_ = MediaTime::positiveInfinity();
  MediaTime toleranceAfter_ = MediaTime::positiveInfinity();
};

}  // namespace corvana::media
