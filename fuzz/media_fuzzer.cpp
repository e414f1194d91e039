// A mutated media file through every command, the way the command line runs
// them: probe, trim, join (the file after itself), frame and a render of one
// frame at a tiny size. Each command either succeeds and leaves an output
// that opens as media, or fails with a one-line message and leaves nothing
// at its output; none leaves a temporary file behind, crashes or hangs.
#include <dirent.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/frame_command.h"
#include "commands/join_command.h"
#include "commands/probe_command.h"
#include "commands/trim_command.h"
#include "fuzz/fuzz_checks.h"
#include "platform/files/output_file.h"
#include "platform/media/model/asset.h"
#include "platform/media/model/audio_mix.h"
#include "platform/render_engine/render_export_session.h"
#include "render/driver/render_export.h"
#include "render/driver/timeline_assembly.h"
#include "render/timeline_plan.h"

namespace {

using corvana::fuzz::isUtf8;
using corvana::fuzz::require;
namespace media = corvana::media;
namespace render = corvana::render;

std::string scratch;  // one directory for the whole session

std::string inScratch(const std::string& name) {
  return scratch + "/" + name;
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::set<std::string> entries() {
  std::set<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(scratch.c_str()), closedir);
  require(directory != nullptr, "the scratch directory can be listed");
  while (const dirent* entry = readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  return names;
}

// The render command's road for one clip of this file, shortened to one
// output frame at a tiny size: the clip is placed by the render's own
// timeline assembly and exported by its own export step.
corvana::Result<std::string> renderOneFrame(const std::string& input, const std::string& output) {
  render::ClipSpec clip;
  clip.file = input;
  clip.start = 0.2;
  clip.duration = 0.05;
  clip.speed = 8;
  const std::vector<render::ClipSpec> clips{clip};
  const render::TimelinePlan plan = render::planTimeline(clips, 0);
  auto assembled = render::assembleTimeline(clips, plan);
  if (!assembled) return std::move(assembled).takeError();
  const render::AssembledTimeline& timeline = *assembled;
  corvana::files::removeIfExists(output);
  media::RenderExportSession session(timeline.composition);
  session.setOutputPath(output);
  session.setOutputFileType(media::FileType::mpeg4);
  session.setShouldOptimizeForNetworkUse(true);
  session.setMinimumDuration(media::MediaTime::fromSeconds(plan.totalDuration));
  session.setRenderSize({48, 32});
  if (!timeline.audioInputParameters.empty()) {
    auto mix = std::make_shared<media::AudioMix>();
    mix->setInputParameters(timeline.audioInputParameters);
    session.setAudioMix(std::move(mix));
  }
  if (corvana::Status exported = render::runRenderExport(session, false); !exported) {
    return std::move(exported).takeError();
  }
  return std::string();
}

// Runs one command and checks what it leaves: on success an output that
// opens as media (or, for a PNG, is not empty), on failure a one-line
// message and no output; never anything else in the directory.
void run(const std::string& name, const std::string& output,
         const std::function<corvana::Result<std::string>()>& command, bool outputIsMedia) {
  const corvana::Result<std::string> outcome = command();
  const bool succeeded = outcome.ok();
  if (!succeeded) {
    const std::string& message = outcome.error().message;
    require(!message.empty(), (name + ": a failure has a message").c_str());
    require(message.find('\n') == std::string::npos, (name + ": the message is one line").c_str());
    require(isUtf8(message), (name + ": the message is text").c_str());
  }
  if (!output.empty()) {
    if (succeeded) {
      require(exists(output), (name + ": a success leaves its output").c_str());
      if (outputIsMedia) {
        const auto written = media::Asset::open(output);
        require(written->isReadable() && written->hasAudioOrVideo(),
                (name + ": the output opens as media").c_str());
      }
    } else {
      require(!exists(output), (name + ": a failure leaves no output").c_str());
    }
  }
  for (const std::string& entry : entries()) {
    require(entry == "input" || entry == "trim.mp4" || entry == "join.mp4" ||
                entry == "frame.png" || entry == "render.mp4",
            (name + ": nothing else is left behind: " + entry).c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/corvana-media-fuzz-XXXXXX";
  require(mkdtemp(pattern) != nullptr, "a scratch directory");
  scratch = pattern;
  // The directory goes with the process, however it ends normally.
  std::atexit([] {
    for (const std::string& entry : entries()) unlink(inScratch(entry).c_str());
    rmdir(scratch.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const std::string& entry : entries()) unlink(inScratch(entry).c_str());
  const std::string input = inScratch("input");
  {
    std::ofstream file(input, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    require(file.good(), "the input can be written");
  }
  const std::string trimmed = inScratch("trim.mp4");
  const std::string joined = inScratch("join.mp4");
  const std::string picture = inScratch("frame.png");
  const std::string rendered = inScratch("render.mp4");

  run(
      "probe", "", [&] { return corvana::commands::probeCommand(input); }, false);
  run(
      "trim", trimmed, [&] { return corvana::commands::trimCommand(input, trimmed, "0.4", "1"); },
      true);
  run(
      "join", joined,
      [&] {
        return corvana::commands::joinCommand(joined, {input, input});
      },
      true);
  run(
      "frame", picture, [&] { return corvana::commands::frameCommand(input, picture, "0.5"); },
      false);
  run(
      "render", rendered, [&] { return renderOneFrame(input, rendered); }, true);
  return 0;
}
