/*
 * Draws output frames one at a time onto a canvas: first the pictures of the video tracks, then
 * the overlay planes on top. Construction makes a reader for each video track and converts the
 * overlay once, so that composing a frame only has to decode, place and blend. Times must not go
 * backwards from one frame to the next, because the readers only move forward. The readers keep
 * references to the tracks, which therefore have to outlive the compositor.
 */
#include "platform/render_engine/video_compositor.h"

#include <algorithm>
#include <cmath>

#include "platform/media/frame_limits.h"
#include "platform/render_engine/colour_conversion.h"

namespace corvana::media::engine {

// Scales evenly until the source covers the target and centres it, so the excess hangs over
// equally on both sides. A 100 x 50 source in a 100 x 100 target is scaled by 2 to 200 x 100 and
// shifted by -50 across. A source without a positive size gets the identity, which avoids dividing
// by zero.
graphics::AffineTransform fillTransform(graphics::Size source, graphics::Size target) {
  if (!(source.width > 0) || !(source.height > 0)) return graphics::AffineTransform::identity();
  const double s = std::max(target.width / source.width, target.height / source.height);
  return graphics::concat(
      graphics::AffineTransform::scale(s, s),
      graphics::AffineTransform::translation((target.width - source.width * s) / 2,
                                             (target.height - source.height * s) / 2));
}

// A quarter turn swaps the sides and makes one negative, so 1920 x 1080 becomes 1080 x 1920 only
// once the signs are dropped.
graphics::Size displayedSize(graphics::Size natural, const graphics::AffineTransform& orientation) {
  const graphics::Size s = graphics::apply(orientation, natural);
  return {std::abs(s.width), std::abs(s.height)};
}

// Placements are worked out in render-size units and then scaled to canvas pixels, each axis by
// its own factor, so the two sizes may differ; neither side of the render size may be zero.
VideoCompositor::VideoCompositor(const Composition& composition,
                                 const VideoComposition* videoComposition,
                                 graphics::Size renderSize, Canvas& canvas)
    : videoComposition_(videoComposition),
      renderSize_(renderSize),
      canvas_(canvas),
      renderToCanvas_(graphics::AffineTransform::scale(canvas.width() / renderSize.width,
                                                       canvas.height() / renderSize.height)),
      videoTracks_(composition.tracks(MediaType::video)) {
  for (const CompositionTrack* track : videoTracks_) {
    readers_[track->trackID()] = std::make_unique<TrackVideoReader>(*track);
  }
  prepareOverlay();
}

bool VideoCompositor::compose(MediaTime t, std::string& error) {
  canvas_.clear();
  // Without a video composition the tracks are drawn in order, later ones over earlier ones. With
  // one, a time that no instruction covers leaves the canvas cleared except for the overlay.
  if (videoComposition_ == nullptr) {
    for (const CompositionTrack* track : videoTracks_) {
      if (!drawTrack(*track, t, nullptr, 1.0, error)) return false;
    }
  } else if (const auto* instruction = videoComposition_->instructionAt(t)) {
    const auto& layers = instruction->layerInstructions();
    // The first layer is the front one, so drawing runs from last to first.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
      const auto found = std::find_if(
          videoTracks_.begin(), videoTracks_.end(),
          [&](const CompositionTrack* track) { return track->trackID() == it->trackID(); });
      if (found == videoTracks_.end()) continue;
      const graphics::AffineTransform transform = it->transformAt(t);
      if (!drawTrack(**found, t, &transform, it->opacityAt(t), error)) return false;
    }
  }
  drawOverlay(t.seconds());
  return true;
}

bool VideoCompositor::drawTrack(const CompositionTrack& track, MediaTime t,
                                const graphics::AffineTransform* layerTransform, double opacity,
                                std::string& error) {
  // Every track's reader moves forward even when it is not drawn now, so
  // that it never has to go back.
  const AVFrame* frame = nullptr;
  const CompositionSegment* segment = nullptr;
  if (!readers_.at(track.trackID())->frameAt(t, frame, segment, error)) return false;
  // Showing nothing is a success, not an error; the comparison is written so that a not-a-number
  // opacity also hides the track.
  if (frame == nullptr || !(opacity > 0)) return true;
  // A stream whose header understated its size shows nothing, like a clip
  // whose header tells the truth about pictures this large.
  if (!withinDecodingLimit(frame->width, frame->height)) return true;

  graphics::AffineTransform placement;
  if (layerTransform != nullptr) {
    placement = *layerTransform;
  } else {
    const graphics::Size shown =
        displayedSize(segment->sourceNaturalSize, segment->sourceTransform);
    // The left transform applies first: the picture is turned as its source asks, then the turned
    // size is fitted to the frame.
    placement = graphics::concat(segment->sourceTransform, fillTransform(shown, renderSize_));
  }
  SourcePicture picture;
  if (!pictureReader_.read(*frame, picture, error)) {
    error = "cannot read " + segment->source->path() + ": " + error;
    return false;
  }
  painter_.draw(picture, segment->sourceNaturalSize, graphics::concat(placement, renderToCanvas_),
                opacity, canvas_);
  return true;
}

// Does the clipping and colour conversion once, since only a plane's opacity changes over time.
void VideoCompositor::prepareOverlay() {
  if (videoComposition_ == nullptr || !videoComposition_->animationTool()) return;
  const auto planes =
      videoComposition_->animationTool()->planes(renderSize_, canvas_.width(), canvas_.height());
  for (const OverlayPlane& plane : planes) {
    PreparedOverlay p;
    // The unclipped origin and width are kept for finding a pixel in the plane, the clipped bounds
    // for the loop. A plane at x = -10 and 50 wide is drawn to canvas columns 0 to 39, starting
    // from its own column 10.
    p.left = plane.x;
    p.top = plane.y;
    p.width = plane.width;
    p.x0 = std::max(plane.x, 0);
    p.y0 = std::max(plane.y, 0);
    p.x1 = std::min(plane.x + plane.width, canvas_.width());
    p.y1 = std::min(plane.y + plane.height, canvas_.height());
    // Checked before the pixel count is formed, as a negative side would turn into a huge unsigned
    // number.
    if (plane.width <= 0 || plane.height <= 0 || p.x1 <= p.x0 || p.y1 <= p.y0) continue;
    p.opacity = plane.opacity;
    const std::size_t count = static_cast<std::size_t>(plane.width) * plane.height;
    // A plane with fewer than four bytes for each pixel is taken as one flat colour, which needs
    // no buffer of values.
    p.solid = plane.pixels.size() < count * 4;
    const auto convert = [](const std::uint8_t* rgba, float* out) {
      const auto yuv = premultipliedRgbToBt709(rgba[0], rgba[1], rgba[2], rgba[3]);
      out[0] = yuv[0];
      out[1] = yuv[1];
      out[2] = yuv[2];
      out[3] = rgba[3] / 255.0f;
    };
    if (p.solid) {
      convert(plane.colour.data(), p.colour.data());
    } else {
      p.values.resize(count * 4);
      for (std::size_t i = 0; i < count; ++i) convert(&plane.pixels[i * 4], &p.values[i * 4]);
    }
    overlay_.push_back(std::move(p));
  }
}

// Blends each plane over the canvas in the order the planes were given. Colours are already
// multiplied by their alpha, so only the canvas value is weighted by what the plane lets through:
// an opaque value of 100 at opacity 0.5 over 200 gives 200 * 0.5 + 0.5 * 100 = 150.
void VideoCompositor::drawOverlay(double seconds) {
  for (const PreparedOverlay& p : overlay_) {
    const double o = std::clamp(p.opacity ? p.opacity(seconds) : 1.0, 0.0, 1.0);
    if (!(o > 0)) continue;
    const auto of = static_cast<float>(o);
    for (int y = p.y0; y < p.y1; ++y) {
      std::uint8_t* rows[3] = {canvas_.row(0, y), canvas_.row(1, y), canvas_.row(2, y)};
      for (int x = p.x0; x < p.x1; ++x) {
        const float* v =
            p.solid ? p.colour.data()
                    : &p.values[(static_cast<std::size_t>(y - p.top) * p.width + (x - p.left)) * 4];
        if (v[3] == 0) continue;  // transparent parts of a caption leave the frame alone
        const float keep = 1 - of * v[3];
        for (int i = 0; i < 3; ++i) {
          const float mixed = rows[i][x] * keep + of * v[i];
          // Adding a half makes the truncating cast round to nearest, and the clamp keeps it
          // within a byte.
          rows[i][x] = static_cast<std::uint8_t>(std::clamp(mixed + 0.5f, 0.0f, 255.0f));
        }
      }
    }
  }
}

}  // namespace corvana::media::engine
