// A render split into parts (--part K/N) and assembled (--assemble N): the
// same bytes as a whole render whatever the split and the order the parts
// ran in; a part killed and run again; every part the assembly must refuse;
// the operands.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/render_engine/output/part_file.h"
#include "platform/render_engine/render_export_session.h"
#include "render/render_e2e_support.h"
#include "support/running_tool.h"

namespace corvana::testing {
namespace {

namespace fs = std::filesystem;

// Leaves project.json as it stands, so that runs in one directory share the very same project
// file. The assembly refuses parts made from another one.
ToolResult renderWith(const ScratchDir& dir, const std::vector<std::string>& flags) {
  std::vector<std::string> args{"render", "project.json"};
  args.insert(args.end(), flags.begin(), flags.end());
  return runTool(args, dir.path());
}

// Spells the name the tool gives a finished part, so partName(1, 2) is "out.mp4.part-1-of-2". It
// holds only for projects whose output is out.mp4.
std::string partName(int k, int n) {
  return "out.mp4.part-" + std::to_string(k) + "-of-" + std::to_string(n);
}

// Renders parts 1..n (in the order given, all when empty) and assembles them.
ToolResult renderInParts(const ScratchDir& dir, int n, std::vector<int> order = {}) {
  if (order.empty()) {
    for (int k = 1; k <= n; ++k) order.push_back(k);
  }
  // Failures here are recorded with EXPECT, because gtest's ASSERT macros can't return from a
  // function that has a result. A failed part therefore doesn't stop the loop, and the assembly
  // still runs and reports what it finds.
  for (int k : order) {
    const auto part = renderWith(dir, {"--part", std::to_string(k) + "/" + std::to_string(n)});
    EXPECT_EQ(part.status, 0) << part.err;
    EXPECT_EQ(part.err, "");
    EXPECT_TRUE(fs::exists(dir.file(partName(k, n)))) << part.out;
  }
  return renderWith(dir, {"--assemble", std::to_string(n)});
}

// Sped-up phone clip turned by its matrix, dissolves, captions (one on a
// plate), an HLG clip: 503 frames, three segments, with segment boundaries
// (frames 180 and 360) inside the clips and the dissolves.
Json dissolveProject() {
  // The clips last 5, 6 / 1.5 = 4, 9 and 1 s. Three overlaps of 0.75 s take 2.25 s off their 19 s,
  // and 16.75 s at 30 fps is 502.5, rounded up to 503 frames. The frame ranges expected further
  // down depend on these numbers, so a change here must be carried over there.
  return {{"output", "out.mp4"},
          {"transition", "dissolve"},
          {"transitionDuration", 0.75},
          {"clips",
           {clipOf("parts_street.mp4", 0, 5, {{"text", "street"}, {"textPlate", true}}),
            clipOf("parts_phone.mp4", 1, 6,
                   {{"speed", 1.5}, {"volume", 0.5}, {"text", "phone"}, {"textPosition", "top"}}),
            clipOf("parts_street.mp4", 3, 9),
            clipOf("hdr_hlg.mp4", 0, 1, {{"text", "HLG"}, {"textPosition", "center"}})}}};
}

// A fade through black with a caption: 300 frames, two segments.
Json fadeProject() {
  return {{"output", "out.mp4"},
          {"transition", "fade"},
          {"transitionDuration", 1},
          {"clips",
           {clipOf("parts_phone.mp4", 0, 6, {{"text", "fade"}}),
            clipOf("parts_street.mp4", 2, 5, {{"speed", 2}})}}};
}

// One project and the number of parts to cut it into. The project is held as a function, so its
// JSON is built when the test runs and not while the cases are being registered. The name becomes
// the test's suffix, so gtest needs it unique and free of spaces and punctuation.
struct SplitCase {
  const char* name;
  Json (*project)();
  int parts;
};

class RenderPartsSplitTest : public ::testing::TestWithParam<SplitCase> {};

// The whole render is the reference. With 7 parts for three segments at least four parts are
// empty, so the assembly has to accept those as well.
TEST_P(RenderPartsSplitTest, AssemblesIntoTheWholeRendersBytes) {
  ScratchDir dir;
  writeFile(dir.file("project.json"), GetParam().project().dump());
  const auto whole = renderWith(dir, {});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string reference = readFile(dir.file("out.mp4"));
  // With the reference held in memory the file goes, so that the out.mp4 compared below can only
  // come from the assembly.
  fs::remove(dir.file("out.mp4"));

  // The parts in reverse, as a batch system may well run them.
  const int n = GetParam().parts;
  std::vector<int> order;
  for (int k = n; k >= 1; --k) order.push_back(k);
  const auto assembled = renderInParts(dir, n, order);
  ASSERT_EQ(assembled.status, 0) << assembled.err;
  EXPECT_EQ(assembled.out, whole.out);
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both movies' bytes on a mismatch.
  EXPECT_TRUE(readFile(dir.file("out.mp4")) == reference) << n << " parts differ";
  // Since entries() lists hidden names too, this also shows that a successful assembly removes its
  // part files and leaves no temporary file behind.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.mp4", "project.json"}));
}

INSTANTIATE_TEST_SUITE_P(Projects, RenderPartsSplitTest,
                         ::testing::Values(SplitCase{"dissolveIn2", dissolveProject, 2},
                                           SplitCase{"dissolveIn3", dissolveProject, 3},
                                           SplitCase{"dissolveIn7", dissolveProject, 7},
                                           SplitCase{"fadeIn2", fadeProject, 2},
                                           SplitCase{"fadeIn3", fadeProject, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs `body` with this thread (and so the tools it starts) allowed on the
// first `cpus` CPUs it may use now, all of them when `cpus` is 0.
template <class Body>
void onCpus(int cpus, Body body) {
  // The mask the thread has now is kept for two uses: choosing CPUs it is really allowed on, and
  // putting it back afterwards. Child processes inherit the affinity, which is how the limit
  // reaches the tool.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t some;
  CPU_ZERO(&some);
  // CPU numbers may have gaps, so allowed ones are counted rather than taken by index: with CPUs
  // 2, 3 and 5 allowed and `cpus` 2, the set becomes 2 and 3. When fewer are allowed than asked
  // for, all of them are taken.
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && (cpus == 0 || taken < cpus); ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++taken;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
  // A failed ASSERT inside a lambda passed as `body` returns from that lambda only, so the mask is
  // still restored and later tests keep their CPUs.
  body();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

TEST(RenderParts, OneCoreTwoCoresAndAllWriteTheSameBytes) {
  // The number of workers follows the CPUs the tool may use; the bytes
  // must not.
  ScratchDir dir;
  writeFile(dir.file("project.json"), dissolveProject().dump());
  std::vector<std::string> movies;
  for (const int cpus : {1, 2, 0}) {
    onCpus(cpus, [&] {
      const auto whole = renderWith(dir, {});
      ASSERT_EQ(whole.status, 0) << whole.err;
      movies.push_back(readFile(dir.file("out.mp4")));
    });
  }
  // A failed ASSERT in the lambda doesn't end the test, so this check is what keeps the indexing
  // below within the vector.
  ASSERT_EQ(movies.size(), 3u);
  EXPECT_TRUE(movies[0] == movies[1]) << "one core and two differ";
  EXPECT_TRUE(movies[0] == movies[2]) << "one core and all differ";
}

TEST(RenderParts, TwoWholeRendersAreTheSameBytes) {
  ScratchDir dir;
  writeFile(dir.file("project.json"), dissolveProject().dump());
  ASSERT_EQ(renderWith(dir, {}).status, 0);
  const std::string first = readFile(dir.file("out.mp4"));
  // With the heap filled differently: nothing read before it was written
  // may reach the bytes (x264's AVX-512 code did).
  RunningTool again({"render", "project.json"}, {"MALLOC_PERTURB_=165"}, dir.path());
  // A run still going after 110 s is killed, and death by a signal gives status -1, so a hang
  // fails here too.
  ASSERT_EQ(again.finish(110000).status, 0);
  EXPECT_TRUE(readFile(dir.file("out.mp4")) == first);
}

TEST(RenderParts, TheBundledExampleAssemblesIntoTheWholeRendersBytes) {
  ScratchDir dir;
  const std::string example = fixture("example");
  // The example's project file is copied but its media are only linked, so the relative paths
  // under media/ still resolve from the scratch directory.
  fs::create_directory_symlink(example + "/media", dir.file("media"));
  Json project = Json::parse(readFile(example + "/project.json"));
  // Puts the movie in the scratch directory under the name that partName() builds on.
  project["output"] = "out.mp4";
  writeFile(dir.file("project.json"), project.dump());
  ASSERT_EQ(renderWith(dir, {}).status, 0);
  const std::string reference = readFile(dir.file("out.mp4"));
  // Its 180 frames make one segment: part 1 holds them, the others are empty.
  for (int n : {3}) {
    const auto assembled = renderInParts(dir, n);
    ASSERT_EQ(assembled.status, 0) << assembled.err;
    // 180 frames at 30 fps are 6 s. The assembly prints the length just as a whole render does.
    EXPECT_EQ(assembled.out, "6.00\n");
    EXPECT_TRUE(readFile(dir.file("out.mp4")) == reference) << n << " parts differ";
  }
}

TEST(RenderParts, APartSaysWhatItHoldsAndPartsPastTheSegmentsAreEmpty) {
  ScratchDir dir;
  writeFile(dir.file("project.json"), dissolveProject().dump());
  // Segments are handed out whole and the frame numbers are inclusive. Of the three segments, part
  // 1 of 2 takes two (0 to 359) and part 2 the last, 360 to 502, which is 143 frames. In a split
  // into 4, part 3 holds that same last segment and nothing is left for part 4.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"1/2", "part 1 of 2: frames 0 to 359 of 503 in out.mp4.part-1-of-2\n"},
      {"2/2", "part 2 of 2: frames 360 to 502 of 503 in out.mp4.part-2-of-2\n"},
      {"3/4", "part 3 of 4: frames 360 to 502 of 503 in out.mp4.part-3-of-4\n"},
      {"4/4", "part 4 of 4: empty (the render has 3 segments) in out.mp4.part-4-of-4\n"}};
  for (const auto& [operand, line] : expected) {
    // Progress is asked for on purpose: standard output must still be exactly the one line.
    const auto part = renderWith(dir, {"--part", operand, "--progress"});
    EXPECT_EQ(part.status, 0) << part.err;
    EXPECT_EQ(part.out, line);
  }
  // Nothing but part files: a part never touches the output.
  EXPECT_FALSE(fs::exists(dir.file("out.mp4")));
}

TEST(RenderParts, APartKilledHalfWayAndRunAgainAssemblesTheSame) {
  ScratchDir dir;
  writeFile(dir.file("project.json"), dissolveProject().dump());
  ASSERT_EQ(renderWith(dir, {}).status, 0);
  const std::string reference = readFile(dir.file("out.mp4"));
  fs::remove(dir.file("out.mp4"));

  {
    RunningTool part({"render", "project.json", "--part", "1/2"}, {}, dir.path());
    // Killed as soon as it is writing (on a many-core machine a part of
    // this project is done a fraction of a second later); bounded only so
    // that a broken tool cannot hang the suite.
    const auto writing = [&] {
      // rfind with position 0 matches only at the start of the name. The leading dot marks the
      // hidden file a part is written to before it appears under its final name.
      for (const std::string& name : dir.entries())
        if (name.rfind(".out.mp4.part-1-of-2", 0) == 0) return true;
      return false;
    };
    // Polls every 10 ms, at most 6000 times, so it gives up after about 60 s.
    for (int i = 0; i < 6000 && !writing(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(writing());
    // SIGKILL can't be caught, so the tool gets no chance to tidy up. The status of -1 required
    // below proves that the signal ended it; a part that had already finished would make the rest
    // of the test meaningless.
    part.signal(SIGKILL);
    const FinishedTool killed = part.finish(60000);
    ASSERT_EQ(killed.status, -1) << "the part finished before it was killed";
  }
  // The final name must never show a half-written part, or an assembly could take it for a
  // finished one.
  EXPECT_FALSE(fs::exists(dir.file(partName(1, 2))));
  // An assembly now finds it missing.
  ASSERT_EQ(renderWith(dir, {"--part", "2/2"}).status, 0);
  const auto early = renderWith(dir, {"--assemble", "2"});
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.err,
            "render failed: part 1 of 2 is missing: out.mp4.part-1-of-2: "
            "No such file or directory\n");

  // Only part 1 is made again. Part 2 has to survive the refused assembly, and the new run has to
  // cope with whatever hidden file the killed one left.
  ASSERT_EQ(renderWith(dir, {"--part", "1/2"}).status, 0);
  const auto assembled = renderWith(dir, {"--assemble", "2"});
  ASSERT_EQ(assembled.status, 0) << assembled.err;
  EXPECT_TRUE(readFile(dir.file("out.mp4")) == reference);
}

// A part file rewritten with one fact of its stamp changed, as another
// build of the tool would have made it.
void restamp(const std::string& path, std::size_t fact, const std::string& value) {
  // Reads the part through the engine's own reader and writes it back through its writer. The
  // result is a complete, well-formed part, so a refusal can come only from the changed fact.
  auto reader = media::engine::PartFileReader::open(path);
  ASSERT_TRUE(reader) << reader.error().message;
  media::engine::PartHeader header = reader->header();
  header.stamp.at(fact).second = value;
  // The reader is still taking packets from `path` while the writer runs, so the new part grows
  // beside it and replaces it by a rename once finished.
  const std::string copy = path + ".new";
  auto writer = media::engine::PartFileWriter::create(copy, header);
  ASSERT_TRUE(writer);
  media::ff::Packet packet = media::ff::makePacket();
  while (reader->next(*packet)) ASSERT_TRUE(writer->write(*packet));
  ASSERT_TRUE(writer->finish());
  fs::rename(copy, path);
}

// Inverts a single bit, for example 0x41 to 0x61, so the byte is sure to change while the file
// keeps its length. The second seek is needed as well: it moves back over the byte just read, and
// a file stream must be repositioned between reading and writing.
void flipByteAt(const std::string& path, std::uintmax_t at) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  file.read(&c, 1);
  file.seekp(static_cast<std::streamoff>(at));
  c = static_cast<char>(c ^ 0x20);
  file.write(&c, 1);
}

struct RefusalCase {
  const char* name;
  // Spoils the parts (two of three, the first and the third made) in `dir`.
  void (*spoil)(const ScratchDir& dir);
  // The text between "render failed: " and the final newline, both of which the test adds.
  const char* message;
};

class RenderPartsRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RenderPartsRefusalTest, TheAssemblyRefusesAndLeavesTheOldOutputAlone) {
  ScratchDir dir;
  // A private copy, because one case changes this file's times and the fixture is shared with
  // other tests.
  fs::copy_file(fixture("parts_street.mp4"), dir.file("street.mp4"));
  Json project = fadeProject();
  project["clips"][1]["file"] = "street.mp4";
  writeFile(dir.file("project.json"), project.dump());
  for (const char* k : {"1/2", "2/2"}) ASSERT_EQ(renderWith(dir, {"--part", k}).status, 0);
  writeFile(dir.file("out.mp4"), "an old output");
  GetParam().spoil(dir);
  // Taken after the spoiling, since some cases remove a file themselves. The refused assembly must
  // then neither delete the remaining parts nor leave anything new.
  const auto before = dir.entries();

  const auto result = renderWith(dir, {"--assemble", "2"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, std::string("render failed: ") + GetParam().message + "\n");
  EXPECT_EQ(dir.entries(), before);
  EXPECT_EQ(readFile(dir.file("out.mp4")), "an old output");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderPartsRefusalTest,
    ::testing::Values(
        RefusalCase{"missing", [](const ScratchDir& d) { fs::remove(d.file(partName(2, 2))); },
                    "part 2 of 2 is missing: out.mp4.part-2-of-2: No such file or directory"},
        RefusalCase{"cutShort",
                    [](const ScratchDir& d) {
                      const std::string p = d.file(partName(1, 2));
                      // Taking bytes off the end loses the trailer, which is reported differently
                      // from damage inside the file.
                      fs::resize_file(p, fs::file_size(p) - 100);
                    },
                    "part 1 of 2: out.mp4.part-1-of-2 is cut short (its trailer is missing)"},
        RefusalCase{"damaged",
                    [](const ScratchDir& d) {
                      const std::string p = d.file(partName(1, 2));
                      // The middle byte is well away from the trailer, which stays whole, so only
                      // the check sum can give the damage away.
                      flipByteAt(p, fs::file_size(p) / 2);
                    },
                    "part 1 of 2: out.mp4.part-1-of-2 is damaged (its check sum does not match)"},
        RefusalCase{"notAPart",
                    [](const ScratchDir& d) { writeFile(d.file(partName(2, 2)), "hello"); },
                    "part 2 of 2: out.mp4.part-2-of-2 is not a part file of this version"},
        RefusalCase{"anotherSplit",
                    [](const ScratchDir& d) {
                      // Part 1 of 3 under the name of part 1 of 2.
                      ASSERT_EQ(renderWith(d, {"--part", "1/3"}).status, 0);
                      // Replaces the good part of that name, so the file name says 1 of 2 while
                      // the header inside says 1 of 3.
                      fs::rename(d.file(partName(1, 3)), d.file(partName(1, 2)));
                    },
                    "part 1 of 2: out.mp4.part-1-of-2 was made as part 1 of 3"},
        RefusalCase{"anotherProjectFile",
                    [](const ScratchDir& d) {
                      Json project = Json::parse(readFile(d.file("project.json")));
                      // Only a caption changes and no media file does. Both parts are now stale,
                      // and the message names the first.
                      project["clips"][0]["text"] = "edited";
                      writeFile(d.file("project.json"), project.dump());
                    },
                    "part 1 of 2: out.mp4.part-1-of-2 is stale: made from another project file"},
        RefusalCase{"anotherSource",
                    [](const ScratchDir& d) {
                      // The same bytes, written again later.
                      struct utimbuf times {
                        1000000000, 1000000000
                      };
                      // Sets the access and modification times and leaves the contents alone. Part
                      // 1 is refused although street.mp4 is the second clip, so a part answers for
                      // the sources of the whole project.
                      utime(d.file("street.mp4").c_str(), &times);
                    },
                    "part 1 of 2: out.mp4.part-1-of-2 is stale: made from another version of "
                    "street.mp4"},
        RefusalCase{
            "anotherBuild",
            [](const ScratchDir& d) { restamp(d.file(partName(2, 2)), 0, "corvana-clip 0.0.9"); },
            "part 2 of 2: out.mp4.part-2-of-2 is stale: made by another build of "
            "corvana-clip"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderParts, PartsEncodedAtAnotherInstructionSetAreRefused) {
  // The expected message names AVX2, and the two parts can differ only where the tool would
  // normally encode with it.
  if (media::renderInstructionSet() != "AVX2") GTEST_SKIP() << "one instruction set only here";
  ScratchDir dir;
  writeFile(dir.file("project.json"), fadeProject().dump());
  ASSERT_EQ(renderWith(dir, {"--part", "1/2"}).status, 0);
  {
    // Part 2 as a machine without AVX2 makes it.
    RunningTool part({"render", "project.json", "--part", "2/2"},
                     {std::string("LD_PRELOAD=") + CORVANA_PLAIN_CPU}, dir.path());
    // Making the part succeeds; the difference must come to light only at the assembly.
    ASSERT_EQ(part.finish(110000).status, 0);
  }
  // The preloaded library was given to part 2's process alone. This run sees the real processor,
  // so it accepts part 1 and names part 2.
  const auto result = renderWith(dir, {"--assemble", "2"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "render failed: part 2 of 2: out.mp4.part-2-of-2 is stale: made on a machine whose "
            "processor encodes other bytes (x264 at AVX2 here)\n");
}

TEST(RenderParts, BadOperandsAreUsageErrorsAndTouchNothing) {
  ScratchDir dir;
  writeFile(dir.file("project.json"), fadeProject().dump());
  // K must lie in 1 to N and N must be at least 1, with no sign, space or trailing character
  // allowed. Each flag needs its operand, --part may be given once, and it can't be combined with
  // --assemble.
  const std::vector<std::vector<std::string>> cases = {{"--part", "0/4"},
                                                       {"--part", "5/4"},
                                                       {"--part", "x"},
                                                       {"--part", "1/0"},
                                                       {"--part", "1/"},
                                                       {"--part", "-1/4"},
                                                       {"--part", "1/4x"},
                                                       {"--part", " 1/4"},
                                                       {"--part"},
                                                       {"--assemble", "0"},
                                                       {"--assemble", "x"},
                                                       {"--assemble"},
                                                       {"--part", "1/2", "--assemble", "2"},
                                                       {"--part", "1/2", "--part", "2/2"}};
  for (const auto& flags : cases) {
    const auto result = renderWith(dir, flags);
    EXPECT_EQ(result.status, 1) << flags[0];
    EXPECT_EQ(result.err,
              "usage: render <project.json> [--progress] [--part K/N | --assemble N]\n");
    // The project file is still alone in the directory, so the operands were rejected before
    // anything was written.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"project.json"});
  }
}

}  // namespace
}  // namespace corvana::testing
