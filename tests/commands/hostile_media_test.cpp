// Every command on every file of the hostile corpus (fixtures/media/
// hostile.sh, and the inputs the media fuzzer found, fixtures/fuzzed/, as
// fuzzed-*): each ends with a clear one-line message and status 1, or with
// a correct output and status 0; never a crash, a hang, a leftover file or
// memory out of proportion to the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "commands/written_media.h"
#include "support/run_tool.h"
#include "support/running_tool.h"

namespace corvana::testing {
namespace {

// Far longer than any of these commands takes on these small files.
constexpr int kHangGuardMs = 90000;
// Each of these files is at most a few hundred kilobytes: a command that
// needs more than this has been led astray by what the file claims.
constexpr long kMemoryBoundKilobytes = 1024 * 1024;

const std::vector<std::string> kCorpus = {"absurd-rate.m4a",
                                          "absurd-rate.mp4",
                                          "absurd-rate.wav",
                                          "backwards.mp4",
                                          "backwards.ts",
                                          "cut-before-index.mp4",
                                          "cut-inside-index.mp4",
                                          "cut-media.mp4",
                                          "empty.mp4",
                                          "fuzzed-reopen-while-indexing-fragmented.mp4",
                                          "fuzzed-reopen-while-indexing.mp4",
                                          "fuzzed-unstorable-ac3.mp4",
                                          "fuzzed-unstorable-eac3.mp4",
                                          "huge-header.mp4",
                                          "late-start.mp4",
                                          "long-header.mp4",
                                          "no-keyframe.mp4",
                                          "wide-frames-small-header.mov",
                                          "wide-frames.mov",
                                          "zero-channels.m4a",
                                          "zero-channels.mp4",
                                          "zero-channels.wav",
                                          "zeroed-index.mp4",
                                          "zeroed-offsets.mp4"};

std::string hostile(const std::string& name) {
  return fixture("hostile/" + name);
}

bool isSeconds(const std::string& line) {
  return std::regex_match(line, std::regex(R"(\d+\.\d\d\n)"));
}

bool isOneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

struct Outcome {
  FinishedTool result;
  std::vector<std::string> left;  // what the scratch directory holds afterwards
};

Outcome run(const std::vector<std::string>& args, const ScratchDir& dir) {
  RunningTool tool(args, {}, dir.path());
  Outcome outcome{tool.finish(kHangGuardMs), dir.entries()};
  EXPECT_FALSE(outcome.result.hung) << "hung";
  EXPECT_TRUE(outcome.result.status == 0 || outcome.result.status == 1)
      << "status " << outcome.result.status << "\n"
      << outcome.result.err;
  EXPECT_LT(outcome.result.peakKilobytes, kMemoryBoundKilobytes);
  return outcome;
}

// A failure is one line with the command's prefix and nothing on standard
// output; a success is one result line and nothing on standard error.
void expectClearOutcome(const Outcome& o, const std::string& success,
                        const std::vector<std::string>& prefixes) {
  if (o.result.status == 0) {
    EXPECT_EQ(o.result.err, "");
    if (success == "seconds") {
      EXPECT_TRUE(isSeconds(o.result.out)) << o.result.out;
    } else {
      EXPECT_EQ(o.result.out, success);
    }
    return;
  }
  EXPECT_EQ(o.result.out, "");
  EXPECT_TRUE(isOneLine(o.result.err)) << o.result.err;
  EXPECT_TRUE(std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
    return o.result.err.starts_with(p);
  })) << o.result.err;
}

// What a movie written by a command holds: a length the tool itself reads
// back, and streams that ffprobe can read whenever it can read those of
// `source`: a copy is no more readable than what it copies.
void expectPlayableCopy(const std::string& path, const std::string& source) {
  const auto probed = runTool({"probe", path});
  EXPECT_EQ(probed.status, 0) << probed.err;
  EXPECT_NE(probed.out, "0.00\n");
  if (!probeValue(source, "stream=codec_type").empty()) {
    EXPECT_FALSE(probeValue(path, "stream=codec_type").empty()) << path;
  }
}

// A rendered movie is ours through and through: H.264 within the decoding
// limit, and ffprobe reads it whatever its sources were.
void expectPlayableRender(const std::string& path) {
  const auto probed = runTool({"probe", path});
  EXPECT_EQ(probed.status, 0) << probed.err;
  EXPECT_NE(probed.out, "0.00\n");
  EXPECT_EQ(probeValue(path, "stream=codec_name", "v:0"), "h264");
  EXPECT_LE(std::stoi(probeValue(path, "stream=width", "v:0")), 16384);
  EXPECT_LE(std::stoi(probeValue(path, "stream=height", "v:0")), 16384);
}

// Only `output` may be left, and only after a success.
void expectNothingElseLeft(const Outcome& o, const std::vector<std::string>& inputs,
                           const std::string& output) {
  std::vector<std::string> expected = inputs;
  if (o.result.status == 0) expected.push_back(output);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(o.left, expected);
}

class HostileMedia : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileMedia, ProbeReportsALengthOrWhyNot) {
  ScratchDir dir;
  const Outcome o = run({"probe", hostile(GetParam())}, dir);
  expectClearOutcome(o, "seconds", {"probe failed: " + hostile(GetParam()) + ": "});
  EXPECT_TRUE(o.left.empty());
}

TEST_P(HostileMedia, TrimWritesAPlayableMovieOrNothing) {
  ScratchDir dir;
  const Outcome o = run({"trim", hostile(GetParam()), "out.mp4", "0.4", "1"}, dir);
  expectClearOutcome(o, "seconds", {"export failed: "});
  expectNothingElseLeft(o, {}, "out.mp4");
  if (o.result.status == 0) expectPlayableCopy(dir.file("out.mp4"), hostile(GetParam()));
}

TEST_P(HostileMedia, JoinWritesAPlayableMovieOrNothing) {
  ScratchDir dir;
  const Outcome o = run({"join", "out.mp4", hostile(GetParam()), hostile(GetParam())}, dir);
  expectClearOutcome(o, "seconds", {"join failed: ", "export failed: "});
  expectNothingElseLeft(o, {}, "out.mp4");
  if (o.result.status == 0) expectPlayableCopy(dir.file("out.mp4"), hostile(GetParam()));
}

TEST_P(HostileMedia, FrameWritesAPictureOrNothing) {
  ScratchDir dir;
  const Outcome o = run({"frame", hostile(GetParam()), "out.png", "0.5"}, dir);
  expectClearOutcome(o, "ok\n", {"frame failed: ", "cannot encode png"});
  expectNothingElseLeft(o, {}, "out.png");
  if (o.result.status == 0) {
    const std::string png = readFile(dir.file("out.png"));
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
  }
}

TEST_P(HostileMedia, RenderWritesAPlayableMovieOrNothing) {
  ScratchDir dir;
  // Two short clips with a dissolve and a caption, so that the file is
  // decoded, scaled, stretched, mixed and drawn over in a few frames.
  const std::string clip = hostile(GetParam());
  writeFile(dir.file("project.json"),
            R"({"output": "out.mp4", "transition": "dissolve", "transitionDuration": 0.1,
                "clips": [{"file": ")" +
                clip + R"(", "start": 0, "duration": 0.25, "text": "hostile"},
                          {"file": ")" +
                clip + R"(", "start": 0.3, "duration": 0.3, "speed": 2}]})");
  const Outcome o = run({"render", "project.json"}, dir);
  expectClearOutcome(o, "seconds", {"render failed: "});
  expectNothingElseLeft(o, {"project.json"}, "out.mp4");
  if (o.result.status == 0) expectPlayableRender(dir.file("out.mp4"));
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileMedia, ::testing::ValuesIn(kCorpus), [](const auto& info) {
  std::string name = info.param;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
});

TEST(HostileMediaCorpus, EveryFileOfTheCorpusIsTested) {
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(fixture("hostile"))) {
    made.push_back(entry.path().filename().string());
  }
  std::sort(made.begin(), made.end());
  std::vector<std::string> tested = kCorpus;
  std::sort(tested.begin(), tested.end());
  EXPECT_EQ(made, tested);
}

// Decoding stops at 16384 x 16384, whatever the header says: the frame
// command says so, and a render draws such a clip as a clip without video.
TEST(HostileMediaLimits, FramesLargerThanTheLimitAreRefusedWithTheirSize) {
  struct Case {
    const char* file;
    const char* size;
  };
  for (const Case& c :
       {Case{"huge-header.mp4", "60000 x 60000"}, Case{"wide-frames.mov", "16400 x 8"},
        Case{"wide-frames-small-header.mov", "16400 x 8"}}) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    const auto result = runTool({"frame", hostile(c.file), dir.file("out.png"), "0.5"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "frame failed: " + hostile(c.file) + ": its " + c.size +
                              " frames are larger than 16384 x 16384\n");
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(HostileMediaLimits, ARenderDrawsAnOversizedClipAsAClipWithoutVideo) {
  for (const char* file : {"huge-header.mp4", "wide-frames.mov"}) {
    SCOPED_TRACE(file);
    ScratchDir dir;
    writeFile(dir.file("project.json"), R"({"output": "out.mp4", "clips": [{"file": ")" +
                                            hostile(file) + R"(", "start": 0, "duration": 0.5}]})");
    const auto result = runTool({"render", "project.json"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "0.50\n");
    // No picture to measure: the render has the size it falls back to.
    EXPECT_EQ(probeValue(dir.file("out.mp4"), "stream=width,height", "v:0"), "1280,720");
  }
}

// The MPEG-4 muxer takes these tracks' packets in the trimmed range and
// stores none of them (E-AC-3 frames of fewer than six blocks wait to be
// joined into whole ones), then leaves the track out of the movie: the trim
// names the track it could not store and leaves nothing behind. (The AC-3
// file's sound lies before 0.4 s, and its one picture, of 1 ms, ended long
// before: from there the range holds nothing.)
TEST(HostileMediaLimits, TrimRefusesATrackTheMuxerStoresNothingOf) {
  struct Case {
    const char* file;
    const char* track;
    const char* start;
  };
  for (const auto& [file, track, start] : {Case{"fuzzed-unstorable-eac3.mp4", "eac3 audio", "0.4"},
                                           Case{"fuzzed-unstorable-ac3.mp4", "ac3 audio", "0"}}) {
    SCOPED_TRACE(file);
    ScratchDir dir;
    const auto result = runTool({"trim", hostile(file), dir.file("out.mp4"), start, "1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "export failed: the " + std::string(track) + " of " + hostile(file) +
                              " cannot be stored in an MPEG-4 file: the MPEG-4 writer kept none "
                              "of its packets in the copied range\n");
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(HostileMediaLimits, JoinRefusesAHeaderThatStatesFarMoreThanTheMedia) {
  // Joining it would fill 49 days of silence and held picture first.
  ScratchDir dir;
  const std::string file = hostile("long-header.mp4");
  const auto result = runTool({"join", dir.file("out.mp4"), file, file});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "join failed: " + file +
                            ": the file says it lasts 4294967.29 s but its media ends at 2.00 s\n");
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace corvana::testing
