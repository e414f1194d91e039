#pragma once

#include <optional>
#include <string>

#include "platform/render_engine/render_export_session.h"

namespace corvana::render {

// Runs the export, writing a bare percentage to standard error every 0.4 s
// while it runs when `reportProgress` is set. Returns once it has ended:
// nothing on success, otherwise the message to fail with ("render failed:
// ..."), which the caller gives after the session is gone.
std::optional<std::string> runRenderExport(media::RenderExportSession& session,
                                           bool reportProgress);

}  // namespace corvana::render
