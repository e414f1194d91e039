#include "render/driver/render_export.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

namespace corvana::render {
namespace {

void writeProgressLine(float progress) {
  // Truncated in single precision, as the percentage of a float progress.
  int percent = static_cast<int>(progress * 100.0f);
  percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  const std::string line = std::to_string(percent) + "\n";
  // One write per line; a closed standard error must not stop the render.
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

bool isRunning(media::ExportStatus status) {
  return status == media::ExportStatus::waiting || status == media::ExportStatus::exporting;
}

}  // namespace

std::optional<std::string> runRenderExport(media::RenderExportSession& session,
                                           bool reportProgress) {
  // Shared with the completion handler, which may still be inside release()
  // when this thread wakes up and returns.
  auto finished = std::make_shared<std::counting_semaphore<1>>(0);
  session.exportAsynchronously([finished] { finished->release(); });
  if (reportProgress) {
    while (isRunning(session.status())) {
      writeProgressLine(session.progress());
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  }
  finished->acquire();
  if (session.status() == media::ExportStatus::completed) return std::nullopt;
  return "render failed: " + session.error().value_or("unknown");
}

}  // namespace corvana::render
