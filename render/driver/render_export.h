#pragma once

#include "platform/base/result.h"
#include "platform/render_engine/render_export_session.h"

namespace corvana::render {

// Runs the export, writing a bare percentage to standard error every 0.4 s
// while it runs when `reportProgress` is set. Returns once it has ended:
// success, or the failure ("render failed: ...") of the kind where it arose,
// which the caller reports after the session is gone.
Status runRenderExport(media::RenderExportSession& session, bool reportProgress);

}  // namespace corvana::render
