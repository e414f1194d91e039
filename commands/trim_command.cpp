#include "commands/trim_command.h"

#include "commands/export_driver.h"
#include "commands/number_operand.h"
#include "commands/trim_range.h"
#include "platform/files/interrupt.h"
#include "platform/files/output_file.h"
#include "platform/media/model/asset.h"
#include "platform/media/model/composition.h"

namespace corvana::commands {
namespace {

Result<std::string> trim(const std::string& input, const std::string& output,
                         const std::string& startText, const std::string& durationText) {
  files::setInterruptPrefix("export failed: ");
  const double start = parseNumber(startText).value_or(0);
  const auto duration = parseNumber(durationText);
  // Written so that not-a-number fails the test as well.
  if (!duration || !(*duration > 0.05)) return Error{ErrorKind::refused, "duration too small"};
  // Removing the old output would destroy the input.
  if (files::isSameFile(output, input)) {
    return Error{ErrorKind::refused, "output is also an input: " + output};
  }

  const auto asset = media::Asset::open(input);
  const auto failed = [&](ErrorKind kind, const std::string& why) {
    return Error{kind, "export failed: " + input + ": " + why};
  };
  if (!asset->isReadable()) return failed(asset->openError()->kind, asset->openError()->message);
  if (!asset->hasAudioOrVideo()) return failed(ErrorKind::unsupported, "no audio or video stream");
  if (!asset->hasTimestamps()) return failed(ErrorKind::unsupported, kUntimedFrames);

  const TrimRange range = clampTrimRange(start, *duration, asset->duration().seconds());
  CORVANA_CHECK(exportAsset(media::Composition::fromAsset(asset), output,
                            media::TimeRange{media::MediaTime::fromSeconds(range.start),
                                             media::MediaTime::fromSeconds(range.duration)}));
  return media::formatSeconds(range.duration);
}

}  // namespace

Result<std::string> trimCommand(const std::string& input, const std::string& output,
                                const std::string& startText, const std::string& durationText) {
  // What the steps throw (memory that ran out) is a failure like the others;
  // the temporary output has been removed by its owner on the way out.
  return resultCatching([&] { return trim(input, output, startText, durationText); },
                        "export failed: ");
}

}  // namespace corvana::commands
