#include "commands/export_driver.h"

#include <semaphore>

#include "platform/files/output_file.h"
#include "platform/media/passthrough/passthrough_export_session.h"

namespace corvana::commands {

Status exportAsset(std::shared_ptr<const media::Composition> asset, const std::string& path,
                   std::optional<media::TimeRange> range) {
  files::removeIfExists(path);
  auto session = media::makePassthroughExportSession(std::move(asset));
  if (!session) return Error{ErrorKind::outOfMemory, "cannot create export session"};
  session->setOutputPath(path);
  session->setOutputFileType(media::FileType::mpeg4);
  session->setShouldOptimizeForNetworkUse(true);
  if (range) session->setTimeRange(*range);

  // Shared with the completion handler, which may still hold it while this
  // thread has already moved on.
  auto finished = std::make_shared<std::counting_semaphore<>>(0);
  session->exportAsynchronously([finished] { finished->release(); });
  finished->acquire();

  if (session->status() == media::ExportStatus::completed) return done();
  return Error{ErrorKind::writeFailed, "export failed: " + session->error().value_or("unknown")};
}

}  // namespace corvana::commands
