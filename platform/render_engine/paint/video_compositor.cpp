/*
 * Composes output frames onto a shared canvas: black first, then the video tracks' pictures, then
 * the overlay pictures. The constructor gives each video track a reader and converts the overlay
 * into canvas values once, so a frame only has to evaluate its opacities. For each layer or track,
 * the time goes to that track's reader, the frame found is wrapped by the picture reader, and the
 * painter draws it through a transform taken from render size to canvas size. The canvas, the
 * composition's tracks and the video composition are held by reference or pointer and must outlive
 * the compositor. Times should not go backwards from call to call, since the readers move forward
 * only.
 */
#include "platform/render_engine/paint/video_compositor.h"

#include <algorithm>
#include <cmath>

#include "platform/base/frame_limits.h"
#include "platform/render_engine/decode/colour_conversion.h"

namespace corvana::media::engine {

// Turning or mirroring can make a transformed side negative, so only the magnitudes are kept:
// sides of -1080 and 1920 give 1080 by 1920.
graphics::Size displayedSize(graphics::Size natural, const graphics::AffineTransform& orientation) {
  const graphics::Size s = graphics::apply(orientation, natural);
  return {std::abs(s.width), std::abs(s.height)};
}

VideoCompositor::VideoCompositor(const Composition& composition,
                                 const VideoComposition* videoComposition,
                                 graphics::Size renderSize, Canvas& canvas, int decodeThreads)
    : videoComposition_(videoComposition),
      renderSize_(renderSize),
      canvas_(canvas),
      renderToCanvas_(graphics::AffineTransform::scale(canvas.width() / renderSize.width,
                                                       canvas.height() / renderSize.height)),
      videoTracks_(composition.tracks(MediaType::video)) {
  for (const CompositionTrack* track : videoTracks_) {
    readers_[track->trackID()] = std::make_unique<TrackVideoReader>(*track, decodeThreads);
  }
  // Runs last because it needs the render size, the canvas and the video composition already in
  // place.
  prepareOverlay();
}

// The order is the stacking order, since each step mixes into what is already on the canvas. When
// no instruction covers `t`, the overlay is drawn over black. A track that fails ends the call at
// once, leaving the canvas partly drawn and without its overlay.
Status VideoCompositor::compose(MediaTime t) {
  canvas_.clear();
  if (videoComposition_ == nullptr) {
    for (const CompositionTrack* track : videoTracks_) {
      CORVANA_CHECK(drawTrack(*track, t, nullptr, 1.0));
    }
  } else if (const auto* instruction = videoComposition_->instructionAt(t)) {
    const auto& layers = instruction->layerInstructions();
    // Walked in reverse so that the first layer listed is painted last and ends up in front:
    // layers A, B, C are drawn C, B, A.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
      const auto found = std::find_if(
          videoTracks_.begin(), videoTracks_.end(),
          [&](const CompositionTrack* track) { return track->trackID() == it->trackID(); });
      // A layer whose track is not among the video tracks is skipped rather than failing the
      // frame.
      if (found == videoTracks_.end()) continue;
      const graphics::AffineTransform transform = it->transformAt(t);
      CORVANA_CHECK(drawTrack(**found, t, &transform, it->opacityAt(t)));
    }
  }
  drawOverlay(t.seconds());
  return done();
}

Status VideoCompositor::drawTrack(const CompositionTrack& track, MediaTime t,
                                  const graphics::AffineTransform* layerTransform, double opacity) {
  // Every track's reader moves forward even when it is not drawn now, so
  // that it never has to go back.
  CORVANA_TRY(shown, readers_.at(track.trackID())->frameAt(t));
  const AVFrame* frame = shown.frame;
  const CompositionSegment* segment = shown.segment;
  // Written as a negated comparison so that a NaN opacity draws nothing, as zero does.
  if (frame == nullptr || !(opacity > 0)) return done();
  // A stream whose header understated its size shows nothing, like a clip
  // whose header tells the truth about pictures this large.
  if (!base::withinDecodingLimit(frame->width, frame->height)) return done();

  graphics::AffineTransform placement;
  // A layer's transform is used as it is, from the natural size to the render size, without adding
  // the segment's own orientation. Without one, the clip is turned upright first and its displayed
  // size then fitted to the render size.
  if (layerTransform != nullptr) {
    placement = *layerTransform;
  } else {
    const graphics::Size shown =
        displayedSize(segment->sourceNaturalSize, segment->sourceTransform);
    placement =
        graphics::concat(segment->sourceTransform, graphics::fillTransform(shown, renderSize_));
  }
  Result<SourcePicture> picture = pictureReader_.read(*frame);
  if (!picture) {
    return prefixed("cannot read " + segment->source->path() + ": ",
                    std::move(picture).takeError());
  }
  painter_.draw(*picture, segment->sourceNaturalSize, graphics::concat(placement, renderToCanvas_),
                opacity, canvas_);
  return done();
}

void VideoCompositor::prepareOverlay() {
  if (videoComposition_ == nullptr || !videoComposition_->animationTool()) return;
  const auto planes =
      videoComposition_->animationTool()->planes(renderSize_, canvas_.width(), canvas_.height());
  for (const OverlayPlane& plane : planes) {
    if (plane.width <= 0 || plane.height <= 0) continue;
    PreparedOverlay p;
    p.opacity = plane.opacity;
    const std::size_t count = static_cast<std::size_t>(plane.width) * plane.height;
    // With fewer than four bytes per pixel the plane has no full picture to read, so it is drawn
    // as one flat colour.
    p.solid = plane.pixels.size() < count * 4;
    const auto convert = [](const std::uint8_t* rgba) {
      const auto yuv = premultipliedRgbToBt709(rgba[0], rgba[1], rgba[2], rgba[3]);
      return std::array<float, 4>{yuv[0], yuv[1], yuv[2], rgba[3] / 255.0f};
    };
    // Luma samples are pixels; a chroma sample covers two by two of them.
    for (int g = 0; g < 2; ++g) {
      const int canvasPlane = g == 0 ? 0 : 1;
      const int f = Canvas::spacing(canvasPlane);
      OverlayGrid& grid = p.grid[g];
      grid.left = static_cast<int>(std::floor(plane.x / static_cast<double>(f)));
      grid.top = static_cast<int>(std::floor(plane.y / static_cast<double>(f)));
      // The negated floor of a negated value rounds up, so the grid takes in partly covered
      // samples. A plane at x = 3, 4 wide, covers chroma samples 1 to 3: left is floor(1.5) = 1
      // and right is 4.
      const int right = -static_cast<int>(std::floor(-(plane.x + plane.width) / double(f)));
      const int bottom = -static_cast<int>(std::floor(-(plane.y + plane.height) / double(f)));
      grid.width = right - grid.left;
      // Only the visible bounds are clipped to the canvas. `left`, `top` and `width` keep
      // describing the whole picture, because the stored values are indexed from them.
      grid.x0 = std::max(grid.left, 0);
      grid.y0 = std::max(grid.top, 0);
      grid.x1 = std::min(right, canvas_.planeWidth(canvasPlane));
      grid.y1 = std::min(bottom, canvas_.planeHeight(canvasPlane));
    }
    if (p.grid[0].x1 <= p.grid[0].x0 || p.grid[0].y1 <= p.grid[0].y0) continue;
    if (p.solid) {
      p.colour = convert(plane.colour.data());
      overlay_.push_back(std::move(p));
      continue;
    }
    std::vector<std::array<float, 4>> pixels(count);
    for (std::size_t i = 0; i < count; ++i) pixels[i] = convert(&plane.pixels[i * 4]);
    OverlayGrid& luma = p.grid[0];
    luma.values.resize(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
      luma.values[i * 2] = pixels[i][0];
      luma.values[i * 2 + 1] = pixels[i][3];
    }
    // Chroma: the mean of the premultiplied values over the pixels each
    // sample covers, pixels outside the picture counting as transparent.
    OverlayGrid& chroma = p.grid[1];
    const int rows = (plane.y + plane.height + 1) / 2 - chroma.top;
    chroma.values.assign(static_cast<std::size_t>(chroma.width) * std::max(rows, 0) * 3, 0.0f);
    for (int y = 0; y < plane.height; ++y) {
      const int j = (plane.y + y) / 2 - chroma.top;
      for (int x = 0; x < plane.width; ++x) {
        const int i = (plane.x + x) / 2 - chroma.left;
        // Integer division rounds towards zero, so pixel -1 would land in chroma sample 0; pixels
        // left of or above the canvas are therefore dropped.
        if (plane.x + x < 0 || plane.y + y < 0 || j < 0 || i < 0 || i >= chroma.width) continue;
        const auto& v = pixels[static_cast<std::size_t>(y) * plane.width + x];
        float* out = &chroma.values[(static_cast<std::size_t>(j) * chroma.width + i) * 3];
        // Each pixel adds a quarter of its value, so a sample with a single opaque pixel under it
        // ends with alpha 0.25.
        out[0] += v[1] / 4;
        out[1] += v[2] / 4;
        out[2] += v[3] / 4;
      }
    }
    overlay_.push_back(std::move(p));
  }
}

void VideoCompositor::drawOverlay(double seconds) {
  for (const PreparedOverlay& p : overlay_) {
    // A plane without an opacity function is shown at full strength.
    const double o = std::clamp(p.opacity ? p.opacity(seconds) : 1.0, 0.0, 1.0);
    if (!(o > 0)) continue;
    const auto of = static_cast<float>(o);
    for (int g = 0; g < 2; ++g) {
      const OverlayGrid& grid = p.grid[g];
      const int planes = g == 0 ? 1 : 2;
      const int stride = planes + 1;
      // A solid picture: the same values everywhere.
      const float solid[3] = {g == 0 ? p.colour[0] : p.colour[1],
                              g == 0 ? p.colour[3] : p.colour[2], p.colour[3]};
      for (int y = grid.y0; y < grid.y1; ++y) {
        std::uint8_t* rows[2] = {canvas_.row(g == 0 ? 0 : 1, y),
                                 g == 0 ? nullptr : canvas_.row(2, y)};
        for (int x = grid.x0; x < grid.x1; ++x) {
          float v[3];
          const float* at =
              p.solid ? solid
                      : &grid.values[(static_cast<std::size_t>(y - grid.top) * grid.width +
                                      (x - grid.left)) *
                                     stride];
          for (int i = 0; i < stride; ++i) v[i] = at[i];
          const float alpha = v[planes];
          if (alpha == 0) continue;  // transparent parts of a caption leave the frame alone
          const float keep = 1 - of * alpha;
          for (int i = 0; i < planes; ++i) {
            // The overlay value already carries its alpha, so it is scaled by the opacity alone.
            // With opacity 0.5, alpha 0.5, canvas 100 and value 60, `keep` is 0.75 and the result
            // is 75 + 30 = 105.
            const float mixed = rows[i][x] * keep + of * v[i];
            rows[i][x] = static_cast<std::uint8_t>(std::clamp(mixed + 0.5f, 0.0f, 255.0f));
          }
        }
      }
    }
  }
}

}  // namespace corvana::media::engine
