// The render engine's sound: time-stretched segments keep their pitch and
// their planned length, tracks are summed at their volumes, a silent track
// still makes a sound stream, and sound that cannot be decoded is silence.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/model/audio_mix.h"
#include "render_engine_support.h"

namespace corvana::media::testing {
namespace {

constexpr double kRate = 48000;

struct Channel {
  std::vector<float> left, right;
};

Channel split(const std::vector<float>& interleaved) {
  Channel c;
  for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
    c.left.push_back(interleaved[i]);
    c.right.push_back(interleaved[i + 1]);
  }
  return c;
}

double rms(const std::vector<float>& s, double from, double to) {
  double sum = 0;
  const auto a = static_cast<std::size_t>(from * kRate), b = static_cast<std::size_t>(to * kRate);
  for (std::size_t i = a; i < b; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(b - a));
}

// Frequency from the upward zero crossings between two times.
double frequency(const std::vector<float>& s, double from, double to) {
  const auto a = static_cast<std::size_t>(from * kRate), b = static_cast<std::size_t>(to * kRate);
  std::size_t first = 0, last = 0, crossings = 0;
  for (std::size_t i = a + 1; i < b; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) * kRate / double(last - first);
}

std::string renderSound(std::shared_ptr<Composition> composition, std::shared_ptr<AudioMix> mix,
                        double minimum, const ScratchDir& dir) {
  RenderExportSession session(std::move(composition));
  session.setOutputPath(dir.file("out.mp4"));
  session.setAudioMix(std::move(mix));
  session.setMinimumDuration(at(minimum));
  session.setRenderSize({160, 120});  // black pictures, kept small
  runToEnd(session);
  EXPECT_EQ(session.status(), ExportStatus::completed) << errorText(session);
  return dir.file("out.mp4");
}

TEST(RenderEngineAudio, AStretchedToneKeepsItsPitchAndItsPlannedLength) {
  struct Case {
    double speed;
    double sourceStart;
    double sourceLength;
  } cases[] = {{2, 0, 2},
               {0.25, 0, 0.5},
               // The tone's last second: its sound ends before the stretch
               // has had all it asks for, and silence runs the stretch out.
               {0.5, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    const double planned = c.sourceLength / c.speed;  // 1 s, 2 s and 2 s
    auto composition = std::make_shared<Composition>();
    CompositionTrack& sound = *composition->addMutableTrack(MediaType::audio);
    place(sound, "engine_tone.m4a", MediaType::audio, c.sourceStart, c.sourceLength, 0.5);
    sound.scaleTimeRange(span(0.5, c.sourceLength), at(planned));

    ScratchDir dir;
    const Channel out =
        split(decodeAudio(renderSound(composition, nullptr, planned + 1, dir), dir));
    EXPECT_NEAR(double(out.left.size()), (planned + 1) * kRate, 1024);
    EXPECT_NEAR(frequency(out.left, 0.6, 0.4 + planned), 1000, 20);
    // The tone sounds from 0.5 s for its planned length.
    std::size_t first = out.left.size(), last = 0;
    for (std::size_t i = 0; i < out.left.size(); ++i) {
      if (std::abs(out.left[i]) > 0.02) {
        first = std::min(first, i);
        last = i;
      }
    }
    EXPECT_NEAR(double(first), 0.5 * kRate, 64);
    EXPECT_NEAR(double(last - first), planned * kRate, 1024);
    // One channel in, the same at full level on both sides.
    EXPECT_NEAR(rms(out.left, 0.6, 0.4 + planned), 0.125 / std::sqrt(2), 0.005);
    EXPECT_NEAR(rms(out.right, 0.6, 0.4 + planned), rms(out.left, 0.6, 0.4 + planned), 0.001);
  }
}

TEST(RenderEngineAudio, TracksAreSummedAtTheirVolumesWithoutNormalising) {
  auto composition = std::make_shared<Composition>();
  CompositionTrack& a = *composition->addMutableTrack(MediaType::audio);
  CompositionTrack& b = *composition->addMutableTrack(MediaType::audio);
  CompositionTrack& c = *composition->addMutableTrack(MediaType::audio);
  place(a, "engine_tone.m4a", MediaType::audio, 0, 1, 0);    // 0 to 1, full level
  place(b, "engine_tone.m4a", MediaType::audio, 0, 2, 1.5);  // 1.5 to 3.5 at 0.5
  // 2.5 to 3.5 at 0.5: the same second of the tone that b plays then, taken
  // from 1 s into the source.
  place(c, "engine_tone.m4a", MediaType::audio, 1, 1, 2.5);
  AudioMixInputParameters half(b), otherHalf(c);
  half.setVolume(0.5f, MediaTime::zero());
  otherHalf.setVolume(0.5f, MediaTime::zero());
  auto mix = std::make_shared<AudioMix>();
  mix->setInputParameters({half, otherHalf});  // a has none: full level

  ScratchDir dir;
  const Channel out = split(decodeAudio(renderSound(composition, mix, 0, dir), dir));
  const double full = rms(out.left, 0.2, 0.8);
  const auto decibels = [&](double level) { return 20 * std::log10(level / full); };
  EXPECT_NEAR(decibels(rms(out.left, 1.7, 2.3)), -6.02, 0.3);
  EXPECT_NEAR(decibels(rms(out.left, 2.7, 3.3)), 0, 0.3);  // two halves make a whole
  EXPECT_LT(rms(out.left, 1.1, 1.4), 1e-4);                // silence in the gap
}

TEST(RenderEngineAudio, ATrackAtVolumeZeroKeepsASilentSoundStream) {
  auto composition = std::make_shared<Composition>();
  CompositionTrack& sound = *composition->addMutableTrack(MediaType::audio);
  place(sound, "engine_tone.m4a", MediaType::audio, 0, 1, 0);
  AudioMixInputParameters mute(sound);
  mute.setVolume(0, MediaTime::zero());
  auto mix = std::make_shared<AudioMix>();
  mix->setInputParameters({mute});

  ScratchDir dir;
  const std::string path = renderSound(composition, mix, 0, dir);
  EXPECT_EQ(ffprobe(path, {"-show_entries", "stream=codec_type", "-of", "csv=p=0"}),
            "video\naudio\n");
  const Channel out = split(decodeAudio(path, dir));
  EXPECT_NEAR(double(out.left.size()), kRate, 1024);
  EXPECT_LT(rms(out.left, 0, 0.95), 1e-5);
}

TEST(RenderEngineAudio, SoundThatNoDecoderTakesLeavesItsClipSilent) {
  // Headers that no decoder accepts: no channels, no usable rate.
  for (const char* name : {"hostile/zero-channels.m4a", "hostile/absurd-rate.m4a"}) {
    SCOPED_TRACE(name);
    auto composition = std::make_shared<Composition>();
    CompositionTrack& sound = *composition->addMutableTrack(MediaType::audio);
    place(sound, name, MediaType::audio, 0, 1, 0);

    ScratchDir dir;
    const Channel out = split(decodeAudio(renderSound(composition, nullptr, 0, dir), dir));
    ASSERT_NEAR(double(out.left.size()), kRate, 1024);
    EXPECT_LT(rms(out.left, 0, 0.95), 1e-5);
  }
}

}  // namespace
}  // namespace corvana::media::testing
