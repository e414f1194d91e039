// Every command on every file of the footage corpus (fixtures/media/
// corpus.sh): phone HEVC, variable frame rate, surround, unusual sample
// rates, Matroska, WebM, MPEG-TS, raw streams, ProRes, MPEG-4 Part 2, AV1,
// odd and anamorphic sizes, late sound or picture, extra tracks. One table
// says what each command must give for each file; the checks look at the
// outputs as a player would (ffprobe, decoded pictures and sound) and follow
// the sync mark (a white frame and a beep at 1.0 s of every source) through
// every command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/written_media.h"
#include "support/run_tool.h"
#include "support/running_tool.h"

namespace corvana::testing {
namespace {

// Far longer than any command takes on these small files.
constexpr int kHangGuardMs = 90000;
// Each file is at most a few hundred kilobytes.
constexpr long kMemoryBoundKilobytes = 1024 * 1024;
// A sync mark is where it belongs within one frame of 25 fps, and its flash
// and beep are that close together.
constexpr double kMarkTolerance = 0.04;
// Times that a copy keeps exactly, in seconds (any MPEG-4 time scale of at
// least 10 kHz carries them).
constexpr double kExactTime = 1e-4;

enum class Has { picture, sound, both };
// Where the stored frame's top-left quarter (the light one) shows.
enum class Corner { topLeft, topRight, bottomLeft, bottomRight, none };

// What every command must give for one file. The files' sync mark is at 1.0 s
// of their media; trim and render take 1.2 s from 0.5 s, so the mark is at 0.5
// s of their output; join takes the file twice.
struct Footage {
  const char* file;
  Has has;
  const char* length;  // probe prints it
  const char* joined;  // join of the file with itself prints it
  // trim and join: the written tracks as "codec:sample-entry ...", in file
  // order; or, starting with "export failed: ", the refusal ({in} is the input)
  const char* copy;
  const char* picture;  // frame at 0.5 s: the PNG's size; empty: no video track
  Corner corner;
  const char* rendered;       // render: the movie's frame size
  bool variableRate = false;  // trim and join keep every frame's time and duration
};

// clang-format off
const std::vector<Footage> kFootage = {
    // file               has          probe   join    trim and join: tracks                          frame      upright as            render
    {"phone-hevc.mp4",    Has::both,    "2.00", "4.00", "hevc:hvc1 aac:mp4a",                          "180x320", Corner::topRight,    "180x320"},
    {"vfr.mp4",           Has::both,    "2.00", "4.00", "h264:avc1 aac:mp4a",                          "160x120", Corner::topLeft,     "160x120", true},
    {"surround-aac.mp4",  Has::both,    "2.00", "4.00", "h264:avc1 aac:mp4a",                          "160x120", Corner::topLeft,     "160x120"},
    {"surround-ac3.mp4",  Has::both,    "2.02", "4.03", "h264:avc1 ac3:ac-3",                          "160x120", Corner::topLeft,     "160x120"},
    {"eac3.mp4",          Has::both,    "2.02", "4.03", "h264:avc1 eac3:ec-3",                         "160x120", Corner::topLeft,     "160x120"},
    {"mono-44k.mp4",      Has::both,    "2.00", "4.00", "h264:avc1 aac:mp4a",                          "160x120", Corner::topLeft,     "160x120"},
    {"rate-96k.mp4",      Has::both,    "2.00", "4.00", "h264:avc1 aac:mp4a",                          "160x120", Corner::topLeft,     "160x120"},
    {"opus.mp4",          Has::both,    "2.00", "4.00", "h264:avc1 opus:Opus",                         "160x120", Corner::topLeft,     "160x120"},
    {"flac.mp4",          Has::both,    "2.00", "4.00", "h264:avc1 flac:fLaC",                         "160x120", Corner::topLeft,     "160x120"},
    // MPEG-4 files carry MP3 in an MPEG-4 audio sample entry (mp4a, object
    // type 0x6B); '.mp3' is QuickTime's own.
    {"mp3.mp4",           Has::both,    "2.00", "4.00", "h264:avc1 mp3:mp4a",                          "160x120", Corner::topLeft,     "160x120"},
    // Cover art is a picture, not a video track: a render has no picture to
    // take its size from.
    {"alac-cover.m4a",    Has::sound,   "2.00", "4.00", "alac:alac",                                   "",        Corner::none,        "1280x720"},
    {"matroska.mkv",      Has::both,    "2.02", "4.04", "h264:avc1 aac:mp4a",                          "160x120", Corner::topLeft,     "160x120"},
    {"webm.webm",         Has::both,    "2.01", "4.02", "vp9:vp09 opus:Opus",                          "160x120", Corner::topLeft,     "160x120"},
    {"mpegts.ts",         Has::both,    "2.02", "4.04", "h264:avc1 aac:mp4a",                          "160x120", Corner::topLeft,     "160x120"},
    {"mpegts-late.ts",    Has::both,    "2.02", "4.04", "h264:avc1 aac:mp4a",                          "160x120", Corner::topLeft,     "160x120"},
    {"raw.h264",          Has::picture, "2.00", "4.00", "{prefix}{in}: its frames have no timestamps, so they cannot be copied without re-encoding",                               "160x120", Corner::topLeft,     "160x120"},
    {"adts.aac",          Has::sound,   "2.03", "4.05", "aac:mp4a",                                    "",        Corner::none,        "1280x720"},
    {"noxing.mp3",        Has::sound,   "2.04", "4.08", "mp3:mp4a",                                    "",        Corner::none,        "1280x720"},
    {"prores.mov",        Has::both,    "2.00", "4.00", "export failed: the prores video of {in} cannot be stored in an MPEG-4 file without re-encoding",
                                                                                                       "160x120", Corner::topLeft,     "160x120"},
    {"mpeg4-part2.mp4",   Has::both,    "2.00", "4.00", "mpeg4:mp4v aac:mp4a",                         "176x144", Corner::topLeft,     "176x144"},
    {"av1.mp4",           Has::both,    "2.00", "4.00", "av1:av01 aac:mp4a",                           "160x120", Corner::topLeft,     "160x120"},
    // Odd sizes are rounded to even ones for the encoder only.
    {"odd-167x95.mp4",    Has::both,    "2.00", "4.00", "h264:avc1 aac:mp4a",                          "167x95",  Corner::topLeft,     "168x96"},
    // frame keeps the stored pixels; a render shows them 4:3 wide.
    {"anamorphic.mp4",    Has::both,    "2.00", "4.00", "h264:avc1 aac:mp4a",                          "240x180", Corner::topLeft,     "320x180"},
    {"late-audio.mp4",    Has::both,    "2.00", "4.00", "h264:avc1 aac:mp4a",                          "160x120", Corner::topLeft,     "160x120"},
    {"late-video.mp4",    Has::both,    "2.00", "4.00", "h264:avc1 aac:mp4a",                          "160x120", Corner::topLeft,     "160x120"},
    // Subtitle, timecode and cover-art tracks are left out of copies.
    {"tracks.mp4",        Has::both,    "2.00", "4.00", "h264:avc1 aac:mp4a",                          "160x120", Corner::topLeft,     "160x120"},
};
// clang-format on

std::string corpus(const std::string& name) {
  return fixture("corpus/" + name);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

std::vector<std::string> fields(const std::string& line, char separator = ',') {
  std::vector<std::string> result;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, separator);) result.push_back(field);
  return result;
}

FinishedTool run(const std::vector<std::string>& args, const std::string& directory) {
  RunningTool tool(args, {}, directory);
  FinishedTool result = tool.finish(kHangGuardMs);
  EXPECT_FALSE(result.hung) << "hung";
  EXPECT_LT(result.peakKilobytes, kMemoryBoundKilobytes);
  return result;
}

// What a player sees of a movie, from one ffmpeg run: the first picture
// track's packets as stored and its pictures decoded (each with its display
// time from the start of the file), the times of its white frames, the beeps
// of its first sound track, and whatever ffmpeg complained about while
// decoding both.
struct Playback {
  std::vector<std::string> packets;   // MD5 of each stored packet, in decoding order
  std::vector<std::string> pictures;  // MD5 of each decoded picture, in display order
  std::vector<double> frameTimes;     // display time of each decoded picture
  std::vector<double> flashes;
  std::vector<double> beeps;
  std::string complaints;
};

std::vector<std::string> md5Column(const std::string& text) {
  std::vector<std::string> hashes;
  for (const auto& line : lines(text)) {
    if (line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 2));
  }
  return hashes;
}

Playback play(const std::string& file, const ScratchDir& dir, bool picture, bool sound) {
  const std::string stored = dir.file("stored.md5"), decoded = dir.file("decoded.md5"),
                    levels = dir.file("levels.txt"), samples = dir.file("sound.raw");
  std::vector<std::string> args = {"-y", "-i", file};
  if (picture) {
    const std::string measure =
        "format=yuv420p,signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=" + levels;
    // Decoded pictures keep the file's own time base. By default ffmpeg
    // rounds them to one tick of the frame rate it guesses, which is under
    // the true rate for frame times that jitter by a millisecond (Matroska's
    // and MPEG-TS's, or a seam where a frame lasts longer): two pictures then
    // share a tick and its muxers complain though everything decoded.
    const std::vector<std::string> timeBase = ownVideoTimeBase(file);
    const std::vector<std::string> outputs[] = {
        {"-c", "copy", "-f", "framemd5", stored},
        {"-fps_mode", "passthrough", "-f", "framemd5", decoded},
        {"-fps_mode", "passthrough", "-vf", measure, "-f", "null", "-"}};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
      args.insert(args.end(), {"-map", "0:v:0"});
      if (i > 0) args.insert(args.end(), timeBase.begin(), timeBase.end());
      args.insert(args.end(), outputs[i].begin(), outputs[i].end());
    }
  }
  if (sound) {
    // Sound that starts late is padded from the start of the file, so that
    // sample times and picture times share one clock.
    args.insert(args.end(), {"-map", "0:a:0", "-af", "aresample=async=1:first_pts=0", "-ac", "1",
                             "-ar", "48000", "-f", "s16le", samples});
  }
  const ToolResult result = ffmpeg(args);
  Playback playback;
  playback.complaints = result.err;
  if (picture) {
    playback.packets = md5Column(readFile(stored));
    playback.pictures = md5Column(readFile(decoded));
    // "frame:N pts:P pts_time:T" then "lavfi.signalstats.YAVG=Y", per picture.
    double time = 0;
    bool lastWasFlash = false;
    for (const auto& line : lines(readFile(levels))) {
      if (line.starts_with("frame:")) {
        time = std::atof(line.substr(line.find("pts_time:") + 9).c_str());
        playback.frameTimes.push_back(time);
      } else if (line.starts_with("lavfi.signalstats.YAVG=")) {
        const bool flash = std::atof(line.substr(line.find('=') + 1).c_str()) > 200;
        if (flash && !lastWasFlash) playback.flashes.push_back(time);
        lastWasFlash = flash;
      }
    }
  }
  if (sound) {
    const std::string bytes = readFile(samples);
    int quiet = 48000;  // samples since the last loud one
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto sample = static_cast<std::int16_t>(
          static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
      if (std::abs(sample) > 3000) {
        if (quiet > 48000 / 5) playback.beeps.push_back(static_cast<double>(i / 2) / 48000);
        quiet = 0;
      } else {
        ++quiet;
      }
    }
  }
  return playback;
}

// The sync marks are at `expected` in picture and in sound, each flash with
// its beep.
void expectMarks(const Playback& p, Has has, const std::vector<double>& expected) {
  auto near = [](const std::vector<double>& found, const std::vector<double>& wanted,
                 const char* what) {
    ASSERT_EQ(found.size(), wanted.size()) << what << " count";
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      EXPECT_NEAR(found[i], wanted[i], kMarkTolerance) << what << " " << i;
    }
  };
  if (has != Has::sound) near(p.flashes, expected, "flash");
  if (has != Has::picture) near(p.beeps, expected, "beep");
  if (has == Has::both && p.flashes.size() == p.beeps.size()) {
    for (std::size_t i = 0; i < p.flashes.size(); ++i) {
      EXPECT_NEAR(p.flashes[i], p.beeps[i], kMarkTolerance) << "flash and beep " << i;
    }
  }
}

// Whether `part` occurs in `whole` as one unbroken run.
bool isRunOf(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  return !part.empty() &&
         std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

bool sameTimes(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
           return std::abs(x - y) < kExactTime;
         });
}

// Streams stored as an annex B byte stream are written to MPEG-4 with
// length prefixes: their packets compare by the pictures they decode to.
bool annexB(const std::string& file) {
  return file.ends_with(".ts") || file.ends_with(".h264");
}

double endOfPicture(const std::string& file) {
  const auto values = fields(probeValue(file, "stream=start_time,duration", "v:0"));
  return values.size() == 2 ? std::atof(values[0].c_str()) + std::atof(values[1].c_str()) : -1;
}

// A copy written by trim or join: its tracks and sample entries, decode
// times that always grow, nothing a decoder complains about, the source's
// own packets, the sync marks where they belong and, for variable frame
// rate, every frame at its own time for its own duration.
void expectCopy(const Footage& f, const std::string& out, const ScratchDir& dir, bool joined) {
  const std::string source = corpus(f.file);
  const auto probed =
      lines(probeValue(out, "stream=codec_name,codec_tag_string:packet=stream_index,dts"));
  std::string tracks;
  std::map<int, long long> lastDts;
  for (const auto& line : probed) {
    const auto v = fields(line);
    if (v.size() == 2 && !v[0].empty() && std::isdigit(static_cast<unsigned char>(v[0][0]))) {
      const int stream = std::atoi(v[0].c_str());
      const long long dts = std::atoll(v[1].c_str());
      if (lastDts.contains(stream)) {
        EXPECT_LT(lastDts[stream], dts) << "decode times of stream " << stream << " go back";
      }
      lastDts[stream] = dts;
    } else if (v.size() == 2) {
      tracks += (tracks.empty() ? "" : " ") + v[0] + ":" + v[1];
    }
  }
  EXPECT_EQ(tracks, f.copy);

  const bool picture = f.has != Has::sound, sound = f.has != Has::picture;
  const Playback copy = play(out, dir, picture, sound);
  EXPECT_EQ(copy.complaints, "");
  const double length = std::atof(f.length);
  expectMarks(copy, f.has, joined ? std::vector<double>{1.0, length + 1.0} : std::vector{0.5});
  if (!picture) return;

  const auto& mine = annexB(f.file) ? copy.pictures : copy.packets;
  const auto theirs = videoHashes(source, !annexB(f.file));
  if (joined) {
    std::vector<std::string> twice = theirs;
    twice.insert(twice.end(), theirs.begin(), theirs.end());
    EXPECT_TRUE(mine == twice) << "the joined packets are not the source's, twice";
  } else {
    EXPECT_TRUE(isRunOf(mine, theirs)) << "the trimmed packets are not a run of the source's";
  }
}

// Every frame of a whole-file copy keeps its display time and its duration,
// the last one's included (it ends where the source's picture ends).
void expectFrameTiming(const Footage& f, const std::string& out, const ScratchDir& dir,
                       bool joined) {
  const std::string source = corpus(f.file);
  ScratchDir sourceDir;
  const auto original = play(source, sourceDir, true, false).frameTimes;
  const auto copy = play(out, dir, true, false).frameTimes;
  const double length = std::atof(f.length);
  std::vector<double> expected = original;
  if (joined) {
    for (double t : original) expected.push_back(t + length);
  }
  EXPECT_TRUE(sameTimes(copy, expected))
      << "frames " << copy.size() << " vs " << expected.size() << " expected";
  EXPECT_NEAR(endOfPicture(out), (joined ? length : 0) + endOfPicture(source), kExactTime)
      << "the last frame's duration changed";
}

// The light quarter and the level of the other three tell which way up the
// picture is and when it was taken (16 + 30 t in video levels, 255/219 of
// that above black in the PNG).
void expectPicture(const Footage& f, const std::string& png, double at) {
  const std::string bytes = readFile(png);
  ASSERT_GT(bytes.size(), 24u);
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  EXPECT_EQ(std::to_string(be32(16)) + "x" + std::to_string(be32(20)), f.picture);
  const std::string quarters =
      ffmpeg({"-i", png, "-vf", "scale=2:2:flags=area,format=gray", "-f", "rawvideo", "-"}).out;
  ASSERT_EQ(quarters.size(), 4u);
  std::vector<int> level;
  for (char c : quarters) level.push_back(static_cast<unsigned char>(c));
  const auto light = std::max_element(level.begin(), level.end()) - level.begin();
  EXPECT_EQ(light, static_cast<long>(f.corner)) << "the picture is not upright";
  // The darkest of the other three quarters.
  int darkest = 255;
  for (std::size_t i = 0; i < level.size(); ++i) {
    if (static_cast<long>(i) != light) darkest = std::min(darkest, level[i]);
  }
  const double shown = darkest / (30 * 255.0 / 219);
  EXPECT_NEAR(shown, at, 0.2) << "the picture is not the one at " << at << " s";
}

enum class Command { probe, trim, trimWhole, join, frame, render };

struct Case {
  const Footage* footage;
  Command command;
};

std::string commandName(Command c) {
  switch (c) {
    case Command::probe:
      return "probe";
    case Command::trim:
      return "trim";
    case Command::trimWhole:
      return "trimWhole";
    case Command::join:
      return "join";
    case Command::frame:
      return "frame";
    case Command::render:
      return "render";
  }
  return "";
}

// Names the case in test listings (ctest shows it beside each test).
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.footage->file << " " << commandName(c.command);
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const auto& f : kFootage) {
    for (Command c :
         {Command::probe, Command::trim, Command::join, Command::frame, Command::render}) {
      all.push_back({&f, c});
    }
    if (f.variableRate) all.push_back({&f, Command::trimWhole});
  }
  return all;
}

class Corpus : public ::testing::TestWithParam<Case> {};

// A refusal is one line, status 1, and no file of any kind left behind.
void expectRefused(const FinishedTool& r, const std::string& refusal, const ScratchDir& dir) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refusal + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(dir.entries().empty());
}

TEST_P(Corpus, GivesTheExpectedOutcome) {
  const Footage& f = *GetParam().footage;
  const std::string in = corpus(f.file);
  const std::string refusal =
      replaced(replaced(f.copy, "{in}", in), "{prefix}",
               GetParam().command == Command::join ? "join failed: " : "export failed: ");
  const bool refused = refusal.ends_with("without re-encoding");
  ScratchDir dir;
  const std::string out = dir.file("out.mp4");
  switch (GetParam().command) {
    case Command::probe: {
      const auto r = run({"probe", in}, dir.path());
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, std::string(f.length) + "\n");
      break;
    }
    case Command::trim:
    case Command::trimWhole: {
      const bool whole = GetParam().command == Command::trimWhole;
      const auto r = run({"trim", in, out, whole ? "0" : "0.5", whole ? "10" : "1.2"}, dir.path());
      if (refused) {
        expectRefused(r, refusal, dir);
        break;
      }
      ASSERT_EQ(r.err, "");
      EXPECT_EQ(r.out, std::string(whole ? f.length : "1.20") + "\n");
      if (whole) {
        expectFrameTiming(f, out, dir, false);
      } else {
        expectCopy(f, out, dir, false);
      }
      break;
    }
    case Command::join: {
      const auto r = run({"join", out, in, in}, dir.path());
      if (refused) {
        expectRefused(r, refusal, dir);
        break;
      }
      ASSERT_EQ(r.err, "");
      EXPECT_EQ(r.out, std::string(f.joined) + "\n");
      expectCopy(f, out, dir, true);
      if (f.variableRate) expectFrameTiming(f, out, dir, true);
      break;
    }
    case Command::frame: {
      const std::string png = dir.file("out.png");
      const auto r = run({"frame", in, png, "0.5"}, dir.path());
      if (std::string(f.picture).empty()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "frame failed: " + in + " has no video track\n");
        EXPECT_TRUE(dir.entries().empty());
        break;
      }
      ASSERT_EQ(r.err, "");
      EXPECT_EQ(r.out, "ok\n");
      expectPicture(f, png, 0.5);
      break;
    }
    case Command::render: {
      writeFile(dir.file("project.json"), R"({"output": "out.mp4", "clips": [{"file": ")" + in +
                                              R"(", "start": 0.5, "duration": 1.2}]})");
      const auto r = run({"render", "project.json"}, dir.path());
      ASSERT_EQ(r.err, "");
      EXPECT_EQ(r.out, "1.20\n");
      EXPECT_EQ(replaced(probeValue(out, "stream=width,height", "v:0"), ",", "x"), f.rendered);
      const Playback p = play(out, dir, true, f.has != Has::picture);
      EXPECT_EQ(p.complaints, "");
      expectMarks(p, f.has, {0.5});
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Footage, Corpus, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string name = info.param.footage->file;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name + "_" + commandName(info.param.command);
});

TEST(FootageCorpus, EveryFileOfTheCorpusIsInTheTable) {
  std::vector<std::string> made, listed;
  for (const auto& entry : std::filesystem::directory_iterator(fixture("corpus"))) {
    made.push_back(entry.path().filename().string());
  }
  for (const auto& f : kFootage) listed.push_back(f.file);
  std::sort(made.begin(), made.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(made, listed);
}

}  // namespace
}  // namespace corvana::testing
