/*
 * Configures a passthrough session for one composition and blocks until its export ends. The old
 * file goes before the session is made, so callers must finish their own checks first, including
 * that the output is not an input.
 */
#include "commands/export_driver.h"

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
  // Without a range the session keeps its own default.
  if (range) session->setTimeRange(*range);

  if (Status exported = session->exportAndWait(); !exported) {
    return prefixed("export failed: ", std::move(exported).takeError());
  }
  return done();
}

}  // namespace corvana::commands
