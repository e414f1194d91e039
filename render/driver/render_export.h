#pragma once

#include "platform/render_engine/render_export_session.h"

namespace corvana::render {

// Runs the export, writing a bare percentage to standard error every 0.4 s
// while it runs when `reportProgress` is set, and prints the planned length
// on success; any other outcome fails with "render failed: ".
void runRenderExport(media::RenderExportSession& session, bool reportProgress,
                     double totalDuration);

}  // namespace corvana::render
