#include "render/driver/render_export.h"

#include <unistd.h>

#include <string>

#include "platform/files/message_stream.h"

namespace corvana::render {
namespace {

void writeProgressLine(float progress) {
  // Truncated in single precision, as the percentage of a float progress.
  int percent = static_cast<int>(progress * 100.0f);
  percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  const std::string line = std::to_string(percent) + "\n";
  // One write per line; a closed standard error must not stop the render.
  [[maybe_unused]] const ssize_t ignored =
      ::write(files::messageDescriptor(), line.data(), line.size());
}

}  // namespace

Status runRenderExport(media::RenderExportSession& session, bool reportProgress) {
  Status exported =
      reportProgress ? session.exportAndWait(writeProgressLine) : session.exportAndWait();
  if (!exported) return prefixed("render failed: ", std::move(exported).takeError());
  return done();
}

}  // namespace corvana::render
