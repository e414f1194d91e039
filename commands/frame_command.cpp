#include "commands/frame_command.h"

#include "commands/number_operand.h"
#include "platform/files/interrupt.h"
#include "platform/files/output_file.h"
#include "platform/graphics/png_encoder.h"
#include "platform/media/frame/image_generator.h"

namespace corvana::commands {
namespace {

const std::string kFailed = "frame failed: ";

// Absent, negative and not-a-number times all mean the first frame.
double requestedSeconds(const std::string& timeText) {
  const auto parsed = parseNumber(timeText);
  return parsed && *parsed >= 0 ? *parsed : 0;
}

// The PNG goes to a temporary file beside the path's final target and is
// renamed over it, so a failed write leaves the old file or nothing, never
// half an image. A link at the path is written through, as a plain write
// would, and an existing file keeps its permission bits.
Status writeOutput(const std::string& output, const std::vector<std::uint8_t>& bytes) {
  auto file = files::TemporaryOutput::create(files::resolveWriteTarget(output));
  if (!file) return prefixed(kFailed, std::move(file).takeError());
  file->keepTargetPermissions();
  Status written = file->write(bytes.data(), bytes.size());
  if (written) written = file->commit();
  if (!written) return prefixed(kFailed, std::move(written).takeError());
  return done();
}

Result<std::string> frame(const std::string& input, const std::string& output,
                          const std::string& timeText) {
  files::setInterruptPrefix(kFailed);
  // Replacing the input with a picture of itself would destroy it.
  if (files::isSameFile(input, output)) {
    return Error{ErrorKind::refused, "output is also an input: " + output};
  }
  media::ImageGenerator generator(input);
  generator.setAppliesPreferredTrackTransform(true);
  generator.setRequestedTimeToleranceBefore(media::MediaTime::make(90, 600));
  generator.setRequestedTimeToleranceAfter(media::MediaTime::make(90, 600));
  const double seconds = requestedSeconds(timeText);
  const auto image = generator.copyImage(media::MediaTime::fromSeconds(seconds, 600), nullptr);
  if (!image) {
    const std::string& error = image.error().message;
    return Error{image.error().kind, kFailed + (error.empty() ? "unknown" : error)};
  }
  CORVANA_TRY(png, graphics::encodePng(*image));
  CORVANA_CHECK(writeOutput(output, png));
  return std::string("ok");
}

}  // namespace

Result<std::string> frameCommand(const std::string& input, const std::string& output,
                                 const std::string& timeText) {
  // What the steps throw (a picture's memory that cannot be had) is a
  // failure like the others.
  return resultCatching([&] { return frame(input, output, timeText); }, kFailed);
}

}  // namespace corvana::commands
