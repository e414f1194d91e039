#include "commands/trim_command.h"

#include "cli/fail.h"
#include "cli/numbers.h"
#include "commands/export_driver.h"
#include "commands/trim_range.h"
#include "platform/files/interrupt.h"
#include "platform/files/output_file.h"
#include "platform/media/model/asset.h"
#include "platform/media/model/composition.h"

namespace corvana::commands {

void trimCommand(const std::string& input, const std::string& output, const std::string& startText,
                 const std::string& durationText) {
  files::setInterruptPrefix("export failed: ");
  const double start = cli::parseNumber(startText).value_or(0);
  const auto duration = cli::parseNumber(durationText);
  // Written so that not-a-number fails the test as well.
  if (!duration || !(*duration > 0.05)) cli::fail("duration too small");
  // Removing the old output would destroy the input.
  if (files::isSameFile(output, input)) cli::fail("output is also an input: " + output);

  const auto asset = media::Asset::open(input);
  if (!asset->isReadable()) cli::fail("export failed: " + input + ": " + asset->openError());
  if (!asset->hasAudioOrVideo()) {
    cli::fail("export failed: " + input + ": no audio or video stream");
  }
  if (!asset->hasTimestamps()) cli::fail("export failed: " + input + ": " + kUntimedFrames);

  const TrimRange range = clampTrimRange(start, *duration, asset->duration().seconds());
  exportAsset(media::Composition::fromAsset(asset), output,
              media::TimeRange{media::MediaTime::fromSeconds(range.start),
                               media::MediaTime::fromSeconds(range.duration)});
  cli::printLine(cli::formatSeconds(range.duration));
}

}  // namespace corvana::commands
