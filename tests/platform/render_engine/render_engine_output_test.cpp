// The render engine's file: codecs, layout and length as a player sees them,
// its progress, and what is left behind when it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/media/model/audio_mix.h"
#include "render_engine_support.h"

namespace corvana::media::testing {
namespace {

// Both clips last one second and the session asks for at least 1.5, so the length checked below
// can only come from the minimum duration. ffprobe supplies the stream facts, while the order of
// the boxes is read from the file itself.
TEST(RenderEngineOutput, WritesH264HighAndAacInAnMpeg4FileWithItsIndexFirst) {
  auto composition = std::make_shared<Composition>();
  CompositionTrack& video = *composition->addMutableTrack(MediaType::video);
  CompositionTrack& sound = *composition->addMutableTrack(MediaType::audio);
  place(video, "engine_red.mp4", MediaType::video, 0, 1, 0);
  place(sound, "engine_tone.m4a", MediaType::audio, 0, 1, 0);
  auto mix = std::make_shared<AudioMix>();
  AudioMixInputParameters level(sound);
  level.setVolume(1, MediaTime::zero());
  mix->setInputParameters({level});

  ScratchDir dir;
  const std::string path = dir.file("out.mov");  // the name does not change the format
  RenderExportSession session(composition);
  session.setOutputPath(path);
  session.setAudioMix(mix);
  session.setMinimumDuration(at(1.5));
  runToEnd(session);
  // Fatal on purpose: without a finished file the probes below would return empty text, and
  // std::stod throws on that.
  ASSERT_EQ(session.status(), ExportStatus::completed) << errorText(session);

  EXPECT_EQ(ffprobe(path, {"-show_entries", "format_tags=major_brand", "-of", "csv=p=0"}),
            "isom\n");
  // ffprobe prints the fields in its own order, not the order asked for: the colour range comes
  // right after the pixel format and the frame rate last.
  EXPECT_EQ(ffprobe(path, {"-select_streams", "v", "-show_entries",
                           "stream=codec_name,profile,pix_fmt,r_frame_rate,color_space,color_"
                           "transfer,color_primaries,color_range",
                           "-of", "csv=p=0"}),
            "h264,High,yuv420p,tv,bt709,bt709,bt709,30/1\n");
  EXPECT_EQ(ffprobe(path, {"-select_streams", "a", "-show_entries",
                           "stream=codec_name,profile,sample_rate,channels", "-of", "csv=p=0"}),
            "aac,LC,48000,2\n");
  EXPECT_NEAR(std::stod(ffprobe(path, {"-show_entries", "format=duration", "-of", "csv=p=0"})), 1.5,
              0.001);
  const auto boxes = topLevelBoxes(path);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  // Both boxes must be found before their positions are compared: a missing mdat would give the
  // end position, and the order check would then pass.
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.mov"});  // no temporary file left
}

// The picture's media lasts the second it shows, on every release: not the
// sum of its sample durations, which counts the B-frames' head start in
// decode order and the whole of a variable-rate source's last frame.
TEST(RenderEngineOutput, APicturesMediaHeaderStatesWhatItsPacketsPresent) {
  auto composition = std::make_shared<Composition>();
  // No minimum duration is set here, so the one-second clip alone decides the length.
  place(*composition->addMutableTrack(MediaType::video), "corpus/vfr.mp4", MediaType::video, 0, 1,
        0);
  ScratchDir dir;
  const std::string path = dir.file("out.mp4");
  RenderExportSession session(composition);
  session.setOutputPath(path);
  runToEnd(session);
  ASSERT_EQ(session.status(), ExportStatus::completed) << errorText(session);
  // Equal to within floating-point rounding, so a header that is off by even one tick of the
  // media's timescale fails.
  EXPECT_DOUBLE_EQ(mediaHeaderSeconds(path, 0), 1.0);
}

// With no clip on the track, the whole length comes from the minimum duration: 0.5 s at 30 frames
// a second is 15 frames. The single line from ffprobe shows that no audio stream was written.
TEST(RenderEngineOutput, ACompositionWithoutSoundHasOnlyAVideoStreamWhichIsBlackWithoutVideo) {
  auto composition = std::make_shared<Composition>();
  composition->addMutableTrack(MediaType::video);  // empty
  ScratchDir dir;
  RenderExportSession session(composition);
  session.setOutputPath(dir.file("out.mp4"));
  session.setMinimumDuration(at(0.5));
  runToEnd(session);
  ASSERT_EQ(session.status(), ExportStatus::completed) << errorText(session);
  EXPECT_EQ(ffprobe(dir.file("out.mp4"),
                    {"-show_entries", "stream=codec_type,width,height", "-of", "csv=p=0"}),
            "video,1280,720\n");
  const RgbVideo out = decodeRgb(dir.file("out.mp4"), dir);
  ASSERT_EQ(out.frameCount(), 15u);
  // Frame 7 is the middle one of 0 to 14; its mean covers x 320 to 959 and y 180 to 539.
  const auto centre = out.centre(7);
  // The three channel means together stay below 6, under 2 each on average, which leaves room for
  // rounding in the conversion to RGB.
  EXPECT_LT(centre[0] + centre[1] + centre[2], 6);
}

TEST(RenderEngineOutput, ProgressNeverDecreasesAndEndsAtOne) {
  auto composition = std::make_shared<Composition>();
  CompositionTrack& video = *composition->addMutableTrack(MediaType::video);
  place(video, "engine_red.mp4", MediaType::video, 0, 2, 0);
  ScratchDir dir;
  RenderExportSession session(composition);
  session.setOutputPath(dir.file("out.mp4"));
  EXPECT_EQ(session.status(), ExportStatus::unknown);
  std::vector<float> seen;
  const Status outcome = session.exportAndWait(
      [&](float progress) {
        // By the time any progress is reported, the session must have left its initial state.
        EXPECT_NE(session.status(), ExportStatus::unknown);
        seen.push_back(progress);
      },
      std::chrono::milliseconds(1));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_EQ(session.status(), ExportStatus::completed);
  // Read once more after the end, since the last report may have come before completion; it also
  // keeps the list from being empty when back() is called.
  seen.push_back(session.progress());
  // Equal neighbours count as sorted, so a repeated value is fine and only a step back fails.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 1.0f);
}

TEST(RenderEngineOutput, AFailedExportSaysWhyAndLeavesNothingBehind) {
  auto composition = std::make_shared<Composition>();
  CompositionTrack& video = *composition->addMutableTrack(MediaType::video);
  place(video, "engine_red.mp4", MediaType::video, 0, 0.5, 0);
  ScratchDir dir;
  // A directory already holds the second case's output name, while the first case's parent folder
  // doesn't exist.
  mkdir(dir.file("taken.mp4").c_str(), 0755);
  struct Case {
    std::string output;
    std::string error;
  } cases[] = {
      {dir.file("missing/out.mp4"),
       "cannot write " + dir.file("missing/out.mp4") + ": No such file or directory"},
      {dir.file("taken.mp4"), dir.file("taken.mp4") + " is a directory"},
  };
  for (const auto& c : cases) {
    // A new session for each case, so the status and error checked belong to that export alone;
    // only the composition is shared.
    RenderExportSession session(composition);
    session.setOutputPath(c.output);
    runToEnd(session);
    EXPECT_EQ(session.status(), ExportStatus::failed);
    EXPECT_EQ(errorText(session), c.error);
  }
  // Neither the absent folder nor a temporary file may have been created.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken.mp4"});
  struct stat info {};
  // The listing shows only the name, so this confirms that the entry is still a directory and was
  // not replaced by a file.
  ASSERT_EQ(stat(dir.file("taken.mp4").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST(RenderEngineOutput, AnUnreadableSourceFailsTheExportNamingTheFile) {
  ScratchDir dir;
  // A copy that loses its media data after the header was read.
  const std::string copy = dir.file("clip.mp4");
  // Works on a copy because the file is deleted below, and the fixture serves other tests.
  corvana::testing::writeFile(copy, readFile(fixture("engine_red.mp4")));
  auto composition = std::make_shared<Composition>();
  CompositionTrack& video = *composition->addMutableTrack(MediaType::video);
  // The asset has to be opened and placed while the copy still exists; the deletion then strikes
  // between building the composition and exporting it.
  const auto asset = Asset::open(copy);
  ASSERT_TRUE(
      video.insertTimeRange(span(0, 1), asset, asset->tracks(MediaType::video).at(0), at(0)));
  std::remove(copy.c_str());

  RenderExportSession session(composition);
  session.setOutputPath(dir.file("out.mp4"));
  runToEnd(session);
  EXPECT_EQ(session.status(), ExportStatus::failed);
  EXPECT_EQ(errorText(session), "cannot read " + copy + ": No such file or directory");
  // The copy is gone too, so an empty folder means that neither the output nor a temporary file
  // remains.
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace corvana::media::testing
