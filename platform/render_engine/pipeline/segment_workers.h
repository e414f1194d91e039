#pragma once

#include <functional>

#include "platform/base/result.h"
#include "platform/graphics/geometry.h"
#include "platform/media/model/composition.h"
#include "platform/media/model/video_composition.h"
#include "platform/render_engine/output/frame_grid.h"
#include "platform/render_engine/output/segment_encoder.h"
#include "platform/render_engine/output/segments.h"

namespace corvana::media::engine {

// What every worker draws: the composition (through the video composition
// when there is one) at the render size, onto frames of the encoded size.
struct DrawingPlan {
  const Composition* media = nullptr;
  const VideoComposition* videoComposition = nullptr;
  graphics::Size renderSize;
  int width = 0;
  int height = 0;
  FrameGrid grid;
};

// How the machine is shared out: workers side by side, and the threads of
// each source decoder (0: the library's choice). Neither changes a byte.
struct WorkerShare {
  int workers = 1;
  int decodeThreads = 0;
};

// Draws and encodes the frames of `frames` (whole segments of the grid, the
// last one possibly cut by the grid's end) on `share.workers` workers, and
// hands every packet to `sink` on the calling thread, in decode order,
// segment after segment.
//
// Each worker has a compositor of its own (its own decoders and canvas), a
// thread that draws and one that encodes, joined by a bounded queue of
// frames; it takes the next segment not yet taken, draws every frame from
// its output time alone and encodes the segment with a fresh encoder of
// fixed settings, so a segment's bytes do not depend on which worker made
// it, nor on how many there are. Finished segments meet the caller in a
// `SegmentHandover`. `progress` (0 to 1, pictures encoded) is called from
// the encoding threads.
//
// Fails with the first failure of any worker or of `sink`, with its kind,
// after every worker's threads are joined.
Status encodeSegments(const DrawingPlan& plan, FrameSpan frames, WorkerShare share,
                      const PacketSink& sink, const std::function<void(float)>& progress);

}  // namespace corvana::media::engine
