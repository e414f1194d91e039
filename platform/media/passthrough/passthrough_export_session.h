#pragma once

#include <memory>
#include <string>

#include "platform/media/model/composition.h"
#include "platform/media/model/export_session.h"

namespace corvana::media {

// Exports a composition by copying its compressed samples into an MPEG-4
// file, with no decoding and no encoding. Each composition track becomes one
// output track (tracks with nothing inside the time range are left out);
// sources laid end to end must share their codec configuration. The output
// is written beside its path under a temporary name and appears there only
// when complete.
class PassthroughExportSession : public ExportSession {
 public:
  explicit PassthroughExportSession(std::shared_ptr<const Composition> composition);

 protected:
  Job makeJob() const override;
};

// A passthrough session for `composition`, or null when none can be made.
std::unique_ptr<ExportSession> makePassthroughExportSession(
    std::shared_ptr<const Composition> composition);

}  // namespace corvana::media
