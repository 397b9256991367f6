/*
 * Checks how a bound on audio, in seconds or in bytes, is judged, and how a clip that breaks it is
 * trimmed, compressed or refused. Clips are synthesised as tones, encoded, wrapped as attachments
 * and passed to enforce; trimmed results are decoded again, so samples and lengths are compared
 * rather than encoded bytes. A clip already within its bound comes back as the same pointer, which
 * the pointer comparisons rely on. Several WAV cases run with a PATH that holds no ffmpeg, to show
 * that this format is handled in-process, while cases that need the real program skip themselves
 * when it is absent. Other tests call the codec directly to pin its memory window, early stop and
 * deadline.
 */
#include "morv_inference/schema/content_policy/audio_constraint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "morv_core/optional_packages.hpp"
#include "morv_inference/schema/content_policy/internal/audio_codec.hpp"
#include "tests/morv_inference/schema/content_policy/test_media.hpp"
#include "tests/support/error_message.hpp"

namespace cp = morv_inference::schema::content_policy;
namespace codec = morv_inference::schema::content_policy::internal;
using content_policy_test::attachment;
using content_policy_test::ScopedPath;
using content_policy_test::tone;
using cp::AudioUnit;
using cp::OnViolation;
using morv_inference::schema::TruncateSide;

namespace {

// With the default tone rate each second is 8000 mono 16-bit frames, so the data is 16 000 bytes
// per second plus a 44-byte header. An empty extension leaves the MIME type as the only source of
// the format.
morv_inference::schema::AttachmentPtr wav(std::int64_t milliseconds, std::string extension = "wav",
                                          std::string mime_type = "audio/wav") {
  return attachment(codec::encode_wav(tone(milliseconds)), "clip." + extension,
                    std::move(mime_type), std::move(extension));
}

// Passing nullopt for the side leaves it unset, which is a different input from the kRight default
// even though both keep the start of the clip.
std::shared_ptr<cp::AudioConstraint> seconds(
    std::int64_t max_size, std::optional<TruncateSide> side = TruncateSide::kRight) {
  return cp::AudioConstraint::create(
      {.unit = AudioUnit::kSeconds, .max_size = max_size, .truncate_side = side});
}

// The whole message is spelled out so that a change in wording fails the tests. The format appears
// as it was resolved, which may be a MIME subtype such as x-wav.
std::string ffmpeg_missing(const std::string& format) {
  return "ffmpeg is required to process '" + format +
         "' audio but was not found on PATH. Install ffmpeg (e.g. 'apt install ffmpeg' or 'brew "
         "install ffmpeg') and ensure it is accessible on PATH.";
}

bool have_ffmpeg() {
  return codec::find_executable("ffmpeg").has_value();
}

}  // namespace

TEST(AudioConstraintTest, TrimsWavToTheSecondsBoundWithoutFfmpeg) {
  ScopedPath no_ffmpeg("/nonexistent");
  auto exact = wav(10000);
  // The bound is inclusive: 10 000 ms against 10 s is no violation, so no new attachment is made.
  EXPECT_EQ(seconds(10)->enforce(exact), exact);

  // A sample rate where 10 001 ms is a whole number of frames.
  auto item = attachment(codec::encode_wav(tone(10001, 1000)), "clip.wav", "audio/wav", "wav");
  auto trimmed = seconds(10)->enforce(item);
  const auto kept = codec::decode_wav(trimmed->data);
  EXPECT_EQ(kept.length_ms(), 10000);
  // Decoded from the untouched input, this is the reference both truncation sides are compared
  // with. At 1000 frames a second, trimming to 10 s has to drop exactly one frame of 10 001.
  const auto original = codec::decode_wav(item->data);
  EXPECT_EQ(kept.frames, original.slice(std::nullopt, 10000).frames);
  // kLeft cuts from the start and keeps the last 10 s, so it drops the first frame where kRight
  // drops the last. Comparing samples catches a swapped side, which a length check would miss.
  EXPECT_EQ(codec::decode_wav(seconds(10, TruncateSide::kLeft)->enforce(item)->data).frames,
            original.slice(-10000, std::nullopt).frames);
  EXPECT_EQ(codec::decode_wav(seconds(10, std::nullopt)->enforce(item)->data).frames, kept.frames);

  EXPECT_EQ(trimmed->filename, item->filename);
  EXPECT_EQ(trimmed->mime_type, item->mime_type);
  EXPECT_EQ(trimmed->extension, item->extension);
  EXPECT_EQ(trimmed->metadata, item->metadata);
  // Trimming must build a new attachment. The input is shared through a pointer, so changing it in
  // place would alter the caller's copy.
  EXPECT_EQ(codec::decode_wav(item->data).length_ms(), 10001);
}

TEST(AudioConstraintTest, SecondsPrintWithTheirFraction) {
  ScopedPath no_ffmpeg("/nonexistent");
  auto item = attachment(codec::encode_wav(tone(12345, 1000)), "a.wav", "audio/wav", "wav");
  auto raising = cp::AudioConstraint::create(
      {.unit = AudioUnit::kSeconds, .max_size = 10, .on_violation = OnViolation::kRaise});
  // The bound is printed as the integer it was given, while the measured length keeps its
  // milliseconds: 12 345 ms becomes 12.345.
  EXPECT_EQ(morv_test::value_error_of([&] { raising->enforce(item); }),
            "Content violates AudioConstraint constraint: max_size=10 (seconds), actual "
            "size=12.345.");
}

// An extension wins over the MIME type and is lowercased. Without one, the text after the slash is
// used unchanged, so audio/mpeg gives "mpeg" and not "mp3"; a type with no slash is used whole.
TEST(AudioConstraintTest, FormatComesFromTheExtensionOrTheMimeSubtype) {
  struct Case {
    std::string extension, mime_type, format;
  };
  for (const auto& [extension, mime_type, format] : std::vector<Case>{
           {"MP3", "audio/mpeg", "mp3"},
           {"", "audio/mpeg", "mpeg"},
           {"", "audio/x-wav", "x-wav"},
           {"", "audio/wav", "wav"},
           {"", "wav", "wav"},
       }) {
    morv_inference::schema::attachment::Attachment item("", "a", mime_type, extension);
    EXPECT_EQ(cp::AudioConstraint::resolve_audio_format(item), format);
  }
}

TEST(AudioConstraintTest, MissingFfmpegIsNamedForTheFormat) {
  ScopedPath no_ffmpeg("/nonexistent");
  auto mp3 = attachment("ID3 not really an mp3", "song.mp3", "audio/mpeg", "mp3");
  // The data is no real MP3, yet the error is about the program, so the lookup of ffmpeg comes
  // before any judgement of the content.
  EXPECT_EQ(morv_test::value_error_of([&] { seconds(10)->enforce(mp3); }), ffmpeg_missing("mp3"));
  // A byte bound judges without decoding.
  auto raising = cp::AudioConstraint::create(
      {.unit = AudioUnit::kBytes, .max_size = 5, .on_violation = OnViolation::kRaise});
  // The text is 21 characters long, and that count is all a byte bound needs, so the missing
  // ffmpeg does not matter here.
  EXPECT_EQ(morv_test::value_error_of([&] { raising->enforce(mp3); }),
            "Content violates AudioConstraint constraint: max_size=5 (bytes), actual size=21.");
  // x-wav is not "wav": it goes through FFmpeg.
  auto x_wav = wav(1000, "", "audio/x-wav");
  EXPECT_EQ(morv_test::value_error_of([&] { seconds(10)->enforce(x_wav); }),
            ffmpeg_missing("x-wav"));
  auto no_extension = wav(1000, "", "audio/wav");
  // The subtype of audio/wav resolves to "wav", which takes the in-process path. One second is
  // within the bound, so the same pointer returns.
  EXPECT_EQ(seconds(10)->enforce(no_extension), no_extension);
}

// Bytes times 8 over milliseconds gives kbit/s; 90% of that is kept and the fraction dropped. For
// 60 000 bytes over 60 000 ms this is 8 * 0.9 = 7.2, so 7. The other four rows come out whole, so
// a rounding error just below the exact value would give one less and fail.
TEST(AudioConstraintTest, TargetBitrates) {
  struct Case {
    std::int64_t max_bytes, expected;
  };
  for (const auto& [max_bytes, expected] : std::vector<Case>{
           {1'000'000, 120}, {100'000, 12}, {10'000'000, 1200}, {60'000, 7}, {50'000, 6}}) {
    EXPECT_EQ(cp::AudioConstraint::calculate_target_bitrate_kbps(max_bytes, 60'000), expected)
        << max_bytes;
  }
}

TEST(AudioConstraintTest, ByteLimitsTooSmallForTheMinimumBitrate) {
  ScopedPath no_ffmpeg("/nonexistent");
  // For a 60 s clip these limits give 7 and 6 kbit/s, both under the minimum of 8. The refusal
  // comes before any encoding is tried.
  for (const std::int64_t max_bytes : {60'000, 50'000}) {
    auto constraint =
        cp::AudioConstraint::create({.unit = AudioUnit::kBytes, .max_size = max_bytes});
    EXPECT_EQ(morv_test::value_error_of([&] { constraint->enforce(wav(60'000)); }),
              "The byte limit of " + std::to_string(max_bytes) +
                  " bytes requires a bitrate below the supported minimum of 8kbps for this "
                  "audio's duration.");
  }
  // Even with no samples the WAV header is longer than 10 bytes, so the bound is broken. A length
  // of zero has no bitrate to compute and must be caught before the division.
  auto empty_clip = attachment(codec::encode_wav(tone(0)), "z.wav", "audio/wav", "wav");
  auto constraint = cp::AudioConstraint::create({.unit = AudioUnit::kBytes, .max_size = 10});
  EXPECT_EQ(morv_test::value_error_of([&] { constraint->enforce(empty_clip); }),
            "Cannot compress zero-duration audio to a byte limit.");
}

TEST(AudioConstraintTest, WavCannotBeCompressedBelowItsSize) {
  ScopedPath no_ffmpeg("/nonexistent");
  auto item = wav(60'000);  // 960 044 bytes of 8 kHz 16-bit PCM
  // The limit works out at 900 000 * 8 / 60 000 * 0.9 = 108 kbit/s, which clears the minimum, so
  // the transform does run. PCM has a fixed size per second and ignores a bitrate, so only the
  // check on the result can report the failure.
  auto constraint = cp::AudioConstraint::create({.unit = AudioUnit::kBytes, .max_size = 900'000});
  EXPECT_EQ(morv_test::value_error_of([&] { constraint->enforce(item); }),
            "Could not reduce audio below 900000 bytes using the default transform.");
}

// The default transform can only shorten audio. A clip under the minimum passes through it
// unchanged and is then rejected by the second measurement, whose message prints the unset maximum
// as None.
TEST(AudioConstraintTest, OnlyAMinimumLeavesTheTransformNothingToDo) {
  ScopedPath no_ffmpeg("/nonexistent");
  auto constraint = cp::AudioConstraint::create({.unit = AudioUnit::kSeconds, .min_size = 5});
  EXPECT_EQ(morv_test::value_error_of([&] { constraint->enforce(wav(2000)); }),
            "Size is now 2.0 (seconds), still outside [min_size=5, max_size=None].");
}

TEST(AudioConstraintTest, MissingAudioPackageIsReportedAtDecode) {
  // The package stays hidden until the end of the test, so the byte check at the bottom also runs
  // without it.
  morv_core::HideOptionalPackageForTesting hide("pydub");
  auto item = wav(2000);
  try {
    seconds(1)->enforce(item);
    FAIL() << "decoded without the audio package";
  } catch (const morv_core::ImportError& error) {
    EXPECT_STREQ(error.what(), "pydub is required to process audio attachments");
  }
  auto by_bytes = cp::AudioConstraint::create({.unit = AudioUnit::kBytes, .max_size = 100'000});
  // Two seconds are 32 044 bytes, under the limit, and counting them needs no decoder.
  EXPECT_EQ(by_bytes->enforce(item), item);
}

TEST(AudioConstraintTest, Mp3IsTrimmedAndCompressedThroughFfmpeg) {
  if (!have_ffmpeg())
    GTEST_SKIP() << "ffmpeg is not installed";
  // At 64 kbit/s, 12 s come to about 96 000 bytes, twice the byte limit used below, so compression
  // is really needed.
  const std::string mp3 = codec::export_audio(tone(12'000, 16'000), "mp3", "64k");
  auto item = attachment(mp3, "song.mp3", "audio/mpeg", "mp3");

  auto trimmed = seconds(5)->enforce(item);
  const auto decoded = codec::decode_audio(trimmed->data, "mp3");
  // MP3 stores audio in whole frames and encoders add padding, so the length can only be checked
  // to a tolerance.
  EXPECT_NEAR(static_cast<double>(decoded.length_ms()), 5000.0, 100.0);
  EXPECT_EQ(trimmed->mime_type, "audio/mpeg");

  // 12 s into 48 000 bytes: 48 000 * 8 / 12 / 1000 * 0.9 = 28.8, so 28 kbit/s.
  auto compressed =
      cp::AudioConstraint::create({.unit = AudioUnit::kBytes, .max_size = 48'000})->enforce(item);
  EXPECT_LE(compressed->data.size(), 48'000u);
  // At 28 kbit/s the 12 s come to nominally 42 000 bytes. The lower limit catches a result
  // squeezed far more than the bound asks for.
  EXPECT_GT(compressed->data.size(), 20'000u);
  EXPECT_EQ(compressed->filename, "song.mp3");
}

TEST(AudioConstraintTest, PlaylistAndIndirectionFormatsAreRefused) {
  // The error for a missing ffmpeg is a ValueError too, so without this skip the test could pass
  // for the wrong reason.
  if (!have_ffmpeg())
    GTEST_SKIP() << "ffmpeg is not installed";
  for (const std::string format : {"m3u8", "hls", "concat", "ffconcat", "sdp", "tee"}) {
    // The text names another file. Formats such as these point to content outside the attachment,
    // so they must be refused by name instead of being opened.
    auto item =
        attachment("#EXTM3U\nfile:///etc/passwd\n", "list." + format, "audio/" + format, format);
    EXPECT_THROW(seconds(1)->enforce(item), morv_core::ValueError) << format;
  }
  EXPECT_FALSE(codec::ffmpeg_format_for("mpegurl").has_value());
  EXPECT_EQ(codec::ffmpeg_format_for("MP3")->demuxer, "mp3");
}

// The data begins like a WAV but holds no valid one. With no ffmpeg to be found, the failure must
// still surface as the codec's own decode error.
TEST(AudioConstraintTest, UndecodableDataRaisesTheDecodersError) {
  ScopedPath no_ffmpeg("/nonexistent");
  auto junk = attachment("RIFF....not a wave", "x.wav", "audio/wav", "wav");
  EXPECT_THROW(seconds(1)->enforce(junk), codec::CouldntDecodeError);
}

TEST(AudioConstraintTest, WavDecodesHoldTheAskedWindow) {
  const std::string data = codec::encode_wav(tone(1000));  // 8000 frames
  struct Case {
    codec::DecodeLimits limits;
    // Frames dropped ahead of the window, kept in it and dropped after it. In each row the three
    // add up to the 8000 frames of the clip.
    std::int64_t before, held, after;
  };
  // A window holds a millisecond and two frames more than asked (8 + 2 here).
  const std::vector<Case> cases = {
      {{}, 0, 8000, 0},
      {{.hold_end = true}, 0, 8000, 0},
      {{.hold_ms = 100}, 0, 810, 7190},
      {{.hold_ms = 100, .hold_end = true}, 7190, 810, 0},
      {{.hold_ms = 0}, 0, 0, 8000},
      {{.hold_ms = 5000}, 0, 8000, 0},
  };
  for (const auto& [limits, before, held, after] : cases) {
    const auto audio = codec::decode_wav(data, limits);
    EXPECT_EQ(audio.frames_before, before);
    // The samples are raw bytes, two to each mono 16-bit frame. For 100 ms that is 800 frames
    // asked for plus the 10 spare, so 810.
    EXPECT_EQ(static_cast<std::int64_t>(audio.frames.size()) / 2, held);
    EXPECT_EQ(audio.frames_after, after);
    // The length covers the whole clip, dropped frames included, so a bound can be judged while
    // holding only a part.
    EXPECT_EQ(audio.length_ms(), 1000);
  }
  EXPECT_THROW(codec::decode_wav(data, {.max_held_bytes = 1000}), morv_core::ValueError);
  // The cap applies to what is held, not to what is decoded. The full clip needs 16 000 bytes and
  // is refused just above, while a 10 ms window needs 80 + 10 frames, or 180 bytes.
  EXPECT_EQ(codec::decode_wav(data, {.hold_ms = 10, .max_held_bytes = 1000}).length_ms(), 1000);
}

// Five minutes of 48 kHz stereo silence: a few dozen KB of FLAC, 57.6 MB of
// samples.
const std::string& silent_flac() {
  // Encoded once per process and shared by the tests that use it. Whatever the first call returns
  // is kept, so callers check for ffmpeg before they ask.
  static const std::string flac = content_policy_test::ffmpeg_lavfi(
      "anullsrc=r=48000:cl=stereo", {"-t", "300", "-c:a", "flac"}, "flac");
  return flac;
}

TEST(AudioConstraintTest, DecodesHoldWhatTheBoundNeedsAndCountTheRest) {
  if (!have_ffmpeg())
    GTEST_SKIP() << "ffmpeg is not installed";
  const std::string& flac = silent_flac();
  ASSERT_FALSE(flac.empty());
  ASSERT_LT(flac.size(), 1'000'000u);
  constexpr std::size_t kOneMegabyte = 1 << 20;

  // Holding it all is refused at the bound, not attempted.
  EXPECT_THAT(morv_test::value_error_of(
                  [&] { codec::decode_audio(flac, "flac", {.max_held_bytes = kOneMegabyte}); }),
              testing::StartsWith("Audio decodes to more than 1048576 bytes of samples"));
  // Counting it holds nothing.
  const auto counted =
      codec::decode_audio(flac, "flac", {.hold_ms = 0, .max_held_bytes = kOneMegabyte});
  EXPECT_EQ(counted.length_ms(), 300'000);
  EXPECT_TRUE(counted.frames.empty());
  // A window from either end; a slice outside it is an error, not silence.
  const auto tail = codec::decode_audio(
      flac, "flac", {.hold_ms = 2000, .hold_end = true, .max_held_bytes = kOneMegabyte});
  EXPECT_EQ(tail.length_ms(), 300'000);
  // Negative positions count from the end of the whole stream, not from the start of the held
  // window.
  EXPECT_EQ(tail.slice(-2000, std::nullopt).length_ms(), 2000);
  EXPECT_THROW(tail.slice(std::nullopt, 2000), morv_core::RuntimeError);
  // Stopping early says so.
  const auto stopped = codec::decode_audio(flac, "flac", {.hold_ms = 0, .stop_after_ms = 1000});
  EXPECT_FALSE(stopped.complete);
  EXPECT_GE(stopped.length_ms(), 1000);
  EXPECT_LT(stopped.length_ms(), 300'000);
  // An early stop leaves the end of the audio unknown, so writing it out would pass off a fragment
  // as the whole clip.
  EXPECT_THROW(codec::export_audio(stopped, "wav"), morv_core::ValueError);
}

TEST(AudioConstraintTest, LongAudioIsJudgedInBoundedMemory) {
  if (!have_ffmpeg())
    GTEST_SKIP() << "ffmpeg is not installed";
  auto item = attachment(silent_flac(), "quiet.flac", "audio/flac", "flac");
  auto raising = cp::AudioConstraint::create(
      {.unit = AudioUnit::kSeconds, .max_size = 10, .on_violation = OnViolation::kRaise});
  EXPECT_EQ(morv_test::value_error_of([&] { raising->enforce(item); }),
            "Content violates AudioConstraint constraint: max_size=10 (seconds), actual "
            "size=300.0.");
  for (auto side : {TruncateSide::kRight, TruncateSide::kLeft}) {
    auto trimmed = seconds(10, side)->enforce(item);
    // FLAC is lossless, so the length is exact here, unlike the tolerance the MP3 test needs.
    EXPECT_EQ(codec::decode_audio(trimmed->data, "flac").length_ms(), 10'000);
  }
  // 10 000 bytes hold at most 9 s at 8 kbit/s: the decode stops past that.
  ASSERT_GT(item->data.size(), 10'000u);
  auto bytes = cp::AudioConstraint::create({.unit = AudioUnit::kBytes, .max_size = 10'000});
  EXPECT_EQ(morv_test::value_error_of([&] { bytes->enforce(item); }),
            "The byte limit of 10000 bytes requires a bitrate below the supported minimum of "
            "8kbps for this audio's duration.");
}

TEST(AudioConstraintTest, FfmpegRunsAgainstADeadline) {
  content_policy_test::TempDir dir;
  const std::string fake = dir.file("ffmpeg");
  {
    // The inner scope closes the file before it is run: the text must be flushed, and Linux
    // refuses to execute a file still open for writing.
    std::ofstream script(fake);
    // Using exec turns the shell itself into the sleep, so ending the child leaves no sleeping
    // process behind. The path is absolute because PATH will hold only this directory.
    script << "#!/bin/sh\nexec /bin/sleep 600\n";
  }
  ::chmod(fake.c_str(), 0700);
  ScopedPath only_fake(dir.path());
  // Decoding and exporting each start their own process, so both are checked for a deadline. MP3
  // is used because WAV would not start ffmpeg at all.
  EXPECT_THROW(codec::decode_audio("ID3", "mp3", {.deadline = std::chrono::milliseconds(200)}),
               morv_core::TimeoutError);
  EXPECT_THROW(codec::export_audio(tone(100), "mp3", std::nullopt, std::chrono::milliseconds(200)),
               morv_core::TimeoutError);
}

TEST(AudioConstraintTest, RecordForms) {
  // The unit has no default: a bare 5 could mean seconds or bytes, so leaving it out is an error
  // in both ways of building the record.
  EXPECT_THROW(cp::AudioConstraint::create({.max_size = 5}), morv_core::ValueError);
  EXPECT_THROW(cp::AudioConstraint::from_json({{"max_size", 5}}), morv_core::ValueError);
  EXPECT_THROW(cp::AudioConstraint::from_json({{"max_size", 5}, {"unit", "minutes"}}),
               morv_core::ValueError);
  auto parsed = cp::AudioConstraint::from_json({{"max_size", 5}, {"unit", "bytes"}});
  // Fields left out of the input are written with their defaults, and the truncation side is
  // present even though the unit is bytes.
  EXPECT_EQ(parsed->to_json().dump(),
            R"({"max_size":5,"min_size":null,"on_violation":"transform","unit":"bytes",)"
            R"("truncate_side":"RIGHT"})");
}
