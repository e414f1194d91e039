/*
 * Checks decodeProject by feeding it JSON texts and comparing either the error message or the
 * decoded ProjectSpec. The refusal tests cover documents of the wrong format, read from a table on
 * disk, and malformed JSON, listed in the code. The other tests pin what a successful decode
 * yields: values exactly as written, absent optionals left empty, and numbers rounded to doubles.
 * Cases that vary a clip share a small project wrapper, whose fixed text also determines some of
 * the expected columns and values.
 */
#include "render/project_decoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace corvana::render {
namespace {

// A project around one clip object, for cases about a clip's members.
std::string withClip(const std::string& clip) {
  // The clip text is pasted in unescaped, so a case can pass broken JSON on purpose. The text
  // before it is 32 characters long, which puts a clip's opening brace at column 33; changing it
  // shifts the columns expected in DescribesMalformedJson.
  return R"({"output": "out.mp4", "clips": [)" + clip + "]}";
}

// IgnoresUnknownMembersNullsAndEncodingDetails repeats these values as literals, so change both
// together.
const char* const kClip = R"({"file": "a.mp4", "start": 1, "duration": 2})";

// One line of the table: three fields in this order, separated by tabs.
struct ErrorCase {
  std::string name;
  std::string document;
  std::string error;  // exact description
};

// The table is shared with the project schema's test, which checks that the
// schema refuses every one of these documents too.
std::vector<ErrorCase> rejectedProjects() {
  // The macro has to be a string literal, since it is joined to the path at compile time. A file
  // that cannot be opened gives no lines and so an empty result, which the caller checks for.
  std::ifstream table(CORVANA_TEST_SOURCE_DIR "/render/rejected_projects.tsv");
  std::vector<ErrorCase> cases;
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto first = line.find('\t');
    // Without a first tab, first + 1 wraps round to 0 and this search finds nothing either, so the
    // check below catches both cases.
    const auto second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      // Records a failure but keeps reading, so that one bad line does not hide the other cases.
      // The ASSERT macros cannot be used here because the function returns a value.
      ADD_FAILURE() << "malformed line: " << line;
      continue;
    }
    // For "a<tab>bc<tab>d" the tabs are at 1 and 4, so the document is the 2 characters from
    // position 2. Further tabs would end up in the error text, so a document cannot contain a raw
    // tab.
    cases.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                     line.substr(second + 1)});
  }
  return cases;
}

TEST(ProjectDecoderTest, RefusesDocumentsThatDoNotMatchTheFormat) {
  const auto cases = rejectedProjects();
  // With no cases the loop would run zero times and the test would pass without checking anything.
  ASSERT_FALSE(cases.empty()) << "cannot read " CORVANA_TEST_SOURCE_DIR
                                 "/render/rejected_projects.tsv";
  for (const auto& c : cases) {
    const auto result = decodeProject(c.document);
    // Fatal, so that error() is not read from a result that succeeded.
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
  }
}

struct SyntaxCase {
  const char* name;
  // Owned rather than a pointer, because some cases build their text at run time.
  std::string document;
  // Parts of the message that do not depend on the library's wording, which
  // changes between its versions: the place it names and what this decoder
  // adds or rewrites itself (the place of a number out of range, bytes that
  // are not UTF-8, the depth limit).
  std::vector<std::string> mentions;
};

TEST(ProjectDecoderTest, DescribesMalformedJson) {
  // Columns count from 1. The truncated text has 26 characters and fails at column 27, just past
  // its end. In a wrapped clip, 1e400 fills columns 56 to 60 and is reported at 61, after its last
  // digit, while NaN is reported at 56, its first letter.
  const SyntaxCase cases[] = {
      {"empty", "", {"line 1, column 1"}},
      {"truncated", R"({"output": "o", "clips": [)", {"line 1, column 27"}},
      {"trailing text", R"({"output": "o", "clips": []} x)", {"line 1, column 30"}},
      {"comment", "{\"output\": \"o\", // note\n\"clips\": []}", {"line 1, column 17"}},
      {"second line", "{\"output\": \"o\",\n \"clips\": [,]}", {"line 2, column 12"}},
      {"invalid UTF-8",
       "{\"output\": \"o\xff\", \"clips\": []}",
       {"line 1, column 14", "'\"o<0xFF>'"}},
      {"lone surrogate", R"({"output": "\ud800", "clips": []})", {"line 1, column 19"}},
      {"number beyond double",
       withClip(R"({"file": "a", "start": 1e400, "duration": 1})"),
       {"'1e400' at line 1, column 61"}},
      {"NaN literal",
       withClip(R"({"file": "a", "start": NaN, "duration": 1})"),
       {"line 1, column 56"}},
      {"deep nesting",
       std::string(100000, '[') + std::string(100000, ']'),
       {"arrays and objects are nested more than 512 levels deep"}},
  };
  for (const auto& c : cases) {
    const auto result = decodeProject(c.document);
    ASSERT_FALSE(result.ok()) << c.name;
    for (const auto& part : c.mentions) {
      EXPECT_NE(result.error().message.find(part), std::string::npos)
          << c.name << ": " << result.error().message;
    }
    // nlohmann/json puts an identifier starting with "json.exception" in its messages; it must not
    // reach the user.
    EXPECT_EQ(result.error().message.find("json.exception"), std::string::npos) << c.name;
  }
}

TEST(ProjectDecoderTest, DecodesEveryMemberAsWritten) {
  const auto result = decodeProject(R"({
    "output": "renders/trip.mp4", "aspect": "9:16", "transition": "Dissolve",
    "transitionDuration": 0.75,
    "clips": [
      {"file": "media/arrival.mov", "start": 0, "duration": 45e-1, "text": "Day one",
       "textPosition": "top", "textSize": 0.07, "textPlate": true},
      {"file": "media/street.mp4", "start": -12.25, "duration": 6, "speed": 2, "volume": 0.4,
       "muted": false},
      {"file": "", "start": 3, "duration": -5, "muted": true, "text": "  See you soon\n"}
    ]})");
  // The message is evaluated only when the assertion fails, so error() is not called on a success.
  ASSERT_TRUE(result) << result.error().message;
  const ProjectSpec& p = *result;
  EXPECT_EQ(p.output, "renders/trip.mp4");
  EXPECT_EQ(p.aspect, "9:16");
  EXPECT_EQ(p.transition, "Dissolve");  // no lower-casing at decode time
  EXPECT_EQ(p.transitionDuration, 0.75);
  ASSERT_EQ(p.clips.size(), 3u);

  const ClipSpec& first = p.clips[0];
  EXPECT_EQ(first.file, "media/arrival.mov");
  EXPECT_EQ(first.start, 0);
  EXPECT_EQ(first.duration, 4.5);
  // A member left out stays empty instead of taking a default, so later code can tell the two
  // apart.
  EXPECT_EQ(first.speed, std::nullopt);
  EXPECT_EQ(first.muted, std::nullopt);
  EXPECT_EQ(first.volume, std::nullopt);
  EXPECT_EQ(first.text, "Day one");
  EXPECT_EQ(first.textPosition, "top");
  EXPECT_EQ(first.textSize, 0.07);
  EXPECT_EQ(first.textPlate, true);

  const ClipSpec& second = p.clips[1];
  EXPECT_EQ(second.start, -12.25);  // no clamping at decode time
  EXPECT_EQ(second.speed, 2.0);
  EXPECT_EQ(second.volume, 0.4);
  // An explicit false is kept distinct from an absent member, as on the first clip.
  EXPECT_EQ(second.muted, false);
  EXPECT_EQ(second.text, std::nullopt);

  const ClipSpec& third = p.clips[2];
  // An empty file name and a negative duration are both valid to the decoder, which checks types
  // here and not sense.
  EXPECT_EQ(third.file, "");
  EXPECT_EQ(third.duration, -5);
  EXPECT_EQ(third.muted, true);
  EXPECT_EQ(third.text, "  See you soon\n");  // no trimming at decode time
  EXPECT_EQ(third.textPlate, std::nullopt);
}

struct SameCase {
  const char* name;
  std::string document;
};

// Documents that must decode to exactly the project of the plain clip.
TEST(ProjectDecoderTest, IgnoresUnknownMembersNullsAndEncodingDetails) {
  // Decoded first so that a failure further down points to the variation and not to the plain clip
  // itself.
  const auto plain = decodeProject(withClip(kClip));
  ASSERT_TRUE(plain) << plain.error().message;
  // In the last case the 500 arrays sit inside the project, its clip list and the clip, 503 levels
  // in all, under the limit of 512.
  const SameCase cases[] = {
      {"extra clip member",
       withClip(R"({"note": {"deep": [1, 2]}, "file": "a.mp4", "start": 1, "duration": 2})")},
      {"extra project member",
       R"({"version": 3, "output": "out.mp4", "clips": [)" + std::string(kClip) + "]}"},
      {"repeated unknown member",
       withClip(R"({"note": 1, "note": "x", "file": "a.mp4", "start": 1, "duration": 2})")},
      {"null optionals",
       withClip(R"({"file": "a.mp4", "start": 1, "duration": 2, "speed": null, "muted": null,
         "volume": null, "text": null, "textPosition": null, "textSize": null,
         "textPlate": null})")},
      {"null project optionals",
       R"({"output": "out.mp4", "clips": [)" + std::string(kClip) +
           R"(], "transition": null, "transitionDuration": null, "aspect": null})"},
      {"escaped key and value",
       withClip(R"({"file": "a\u002emp4", "st\u0061rt": 1, "duration": 2})")},
      {"numbers in other spellings",
       withClip(R"({"file": "a.mp4", "start": 1.0, "duration": 0.2e1})")},
      {"byte-order mark", "\xEF\xBB\xBF" + withClip(kClip)},
      {"unknown member nested deep but within bounds",
       withClip(R"({"file": "a.mp4", "start": 1, "duration": 2, "note": )" + std::string(500, '[') +
                std::string(500, ']') + "}")},
  };
  for (const auto& c : cases) {
    const auto result = decodeProject(c.document);
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    const ProjectSpec& p = *result;
    EXPECT_EQ(p.output, "out.mp4") << c.name;
    EXPECT_EQ(p.transition, std::nullopt) << c.name;
    EXPECT_EQ(p.transitionDuration, std::nullopt) << c.name;
    EXPECT_EQ(p.aspect, std::nullopt) << c.name;
    ASSERT_EQ(p.clips.size(), 1u) << c.name;
    const ClipSpec& clip = p.clips[0];
    EXPECT_EQ(clip.file, "a.mp4") << c.name;
    EXPECT_EQ(clip.start, 1.0) << c.name;
    EXPECT_EQ(clip.duration, 2.0) << c.name;
    // Tests whether each optional holds anything, so even a decoded false or 0 would fail.
    EXPECT_FALSE(clip.speed || clip.muted || clip.volume || clip.text || clip.textPosition ||
                 clip.textSize || clip.textPlate)
        << c.name;
  }
}

TEST(ProjectDecoderTest, HoldsNumbersAsDoubles) {
  const auto result = decodeProject(withClip(
      R"({"file": "a", "start": 123456789012345678901234567890, "duration": 1e-400,
          "speed": -0, "volume": 18446744073709551615})"));
  ASSERT_TRUE(result) << result.error().message;
  const ClipSpec& clip = result->clips[0];
  EXPECT_EQ(clip.start, 1.2345678901234568e29);
  EXPECT_EQ(clip.duration, 0.0);  // below the smallest double: zero, not an error
  // Negative zero equals zero, so this does not check the sign.
  EXPECT_EQ(clip.speed, 0.0);
  // 2^64 - 1 has no exact double; both sides round to 2^64.
  EXPECT_EQ(clip.volume, 18446744073709551615.0);
}

// An empty list matches the format; the render command reports it separately, as "no clips".
TEST(ProjectDecoderTest, AcceptsAnEmptyClipList) {
  const auto result = decodeProject(R"({"output": "o", "clips": []})");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->clips.empty());
}

}  // namespace
}  // namespace corvana::render
