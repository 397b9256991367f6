/*
 * Measures an audio attachment against a limit in seconds or bytes and, when asked to transform,
 * produces a copy that fits. `load` checks the tools and decodes, with limits taken from the
 * constraint so that no more samples are held than the transform needs. `measure` uses the decoded
 * length for seconds and the raw data size for bytes. `default_transform` then slices the samples,
 * or re-encodes the original bytes at a computed bitrate. The decode limits and the transform must
 * agree: changing which part is kept means changing both.
 */
#include "morv_inference/schema/content_policy/audio_constraint.hpp"

#include "morv_core/ascii.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/content_policy/internal/audio_codec.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema::content_policy {

namespace {

constexpr std::string_view kRecord = "AudioConstraint";
// The build option that provides the audio codec.
constexpr std::string_view kAudioPackage = "pydub";

constexpr std::int64_t kMillisecondsPerSecond = SECONDS_TO_MILLISECONDS;
constexpr std::int64_t kBitsPerByte = BITS_PER_BYTE;
constexpr std::int64_t kBitsPerKbit = BITS_PER_KBIT;

using internal::AudioSegment;

// The cast must match what `load` puts in the `std::any`; another type there would throw
// `std::bad_any_cast`.
const AudioSegment& decoded(LazyLoad& loaded) {
  return std::any_cast<const AudioSegment&>(loaded.get());
}

// `audio` is the decode of `data` (counted, not held), perhaps stopped early
// once it was too long for any bitrate to fit it into `max_bytes`.
std::string resize_bytes(std::string_view data, const AudioSegment& audio,
                         const std::string& audio_format, std::int64_t max_bytes) {
  const std::int64_t duration_ms = audio.length_ms();
  // The bitrate formula divides by the duration, so zero has to be refused first.
  if (duration_ms == 0) {
    throw morv_core::ValueError("Cannot compress zero-duration audio to a byte limit.");
  }
  std::int64_t bitrate = AudioConstraint::calculate_target_bitrate_kbps(max_bytes, duration_ms);
  // 100,000 bytes for 100 s works out at 7.2, cut to 7, which is below the minimum of 8 and is
  // refused before any encoding is tried.
  if (bitrate < DefaultAudioCompressionConfig::MIN_BITRATE_KBPS) {
    throw morv_core::ValueError("The byte limit of " + std::to_string(max_bytes) +
                                " bytes requires a bitrate below the supported minimum of " +
                                std::to_string(DefaultAudioCompressionConfig::MIN_BITRATE_KBPS) +
                                "kbps for this audio's duration.");
  }
  // Short clips with generous limits overshoot: 1,000,000 bytes for 10 s gives 720, which is
  // capped at 320.
  bitrate = std::min<std::int64_t>(bitrate, DefaultAudioCompressionConfig::MAX_BITRATE_KBPS);
  std::string encoded;
  bool encode_failed = false;
  try {
    // Encodes from the original bytes, since under a byte limit `audio` supplies the length and
    // holds no samples.
    encoded = internal::transcode_audio(data, audio_format, std::to_string(bitrate) + "k");
  } catch (const internal::CouldntEncodeError&) {
    encode_failed = true;
  }
  // Raised outside the handler so that the encoder's error is not attached.
  if (encode_failed) {
    throw morv_core::ValueError("The format '" + audio_format + "' does not support bitrate '" +
                                std::to_string(bitrate) + "k' and cannot be compressed to " +
                                std::to_string(max_bytes) + " bytes.");
  }
  // The bitrate is an estimate, so the real size is checked. There is no second attempt at a lower
  // rate.
  if (static_cast<std::int64_t>(encoded.size()) > max_bytes) {
    throw morv_core::ValueError("Could not reduce audio below " + std::to_string(max_bytes) +
                                " bytes using the default transform.");
  }
  return encoded;
}

internal::DecodeLimits decode_limits(const AudioConstraint& constraint) {
  // Only the built-in transform needs samples, and only as many as the
  // bound keeps; everything else needs the length alone.
  internal::DecodeLimits limits;
  // Holding nothing still yields a length, which is what `measure` needs for seconds.
  limits.hold_ms = 0;
  if (!constraint.max_size || constraint.on_violation != OnViolation::kTransform ||
      constraint.transform_func)
    return limits;
  if (constraint.unit == AudioUnit::kSeconds) {
    // A limit of 10 holds 10,000 ms. The end is held for `kLeft` and the beginning otherwise, also
    // when no side is set, matching the slices in `default_transform`.
    limits.hold_ms = *constraint.max_size * kMillisecondsPerSecond;
    limits.hold_end = constraint.truncate_side == TruncateSide::kLeft;
  } else {
    // Longer than this in milliseconds, no bitrate of at least 8 kbit/s
    // fits the bytes (the reach is 0.9 of it), so decoding further only
    // confirms the refusal.
    limits.stop_after_ms = *constraint.max_size;
  }
  return limits;
}

}  // namespace

AudioConstraint::AudioConstraint(Options options)
    : TruncatingConstraint(options.unit.value_or(AudioUnit::kSeconds), options) {}

std::shared_ptr<AudioConstraint> AudioConstraint::create(Options options) {
  if (!options.unit) {
    throw ValidationError(kRecord, "unit", "field required");
  }
  validate_whole_bounds(kRecord, options.min_size, options.max_size);
  return std::shared_ptr<AudioConstraint>(new AudioConstraint(std::move(options)));
}

std::shared_ptr<AudioConstraint> AudioConstraint::from_json(const morv_core::Json& data) {
  if (!data.is_object()) {
    throw ValidationError(kRecord, "input should be a valid dictionary");
  }
  // An explicit null counts as missing and gets the same error as an absent key.
  if (!data.contains("unit") || data["unit"].is_null()) {
    throw ValidationError(kRecord, "unit", "field required");
  }
  Options options;
  options.unit = enum_from_json(data, "unit", kRecord, AudioUnit::kSeconds);
  whole_bounds_from_json(data, kRecord, options);
  options.truncate_side = truncate_side_from_json(data, kRecord);
  return create(std::move(options));
}

morv_core::Json AudioConstraint::json_schema() {
  return truncating_json_schema(kRecord, "Constraint config for audio content.",
                                enum_json_schema<AudioUnit>(), {"unit"});
}

std::string AudioConstraint::resolve_audio_format(const attachment::Attachment& item) {
  if (!item.extension.empty())
    return morv_core::ascii_lower(item.extension);
  // Used when there is no extension: "audio/mpeg" gives "mpeg", and a type without a slash is
  // taken whole.
  const auto slash = item.mime_type.rfind('/');
  return morv_core::ascii_lower(slash == std::string::npos
                                    ? std::string_view(item.mime_type)
                                    : std::string_view(item.mime_type).substr(slash + 1));
}

void AudioConstraint::check_ffmpeg_available(std::string_view audio_format) {
  // The comparison is case-sensitive; `load` passes the lower-case result of
  // `resolve_audio_format`.
  if (audio_format == "wav")
    return;
  if (internal::find_executable("ffmpeg"))
    return;
  throw morv_core::ValueError(
      "ffmpeg is required to process '" + std::string(audio_format) +
      "' audio but was not found on PATH. Install ffmpeg (e.g. 'apt install ffmpeg' or 'brew "
      "install ffmpeg') and ensure it is accessible on PATH.");
}

std::int64_t AudioConstraint::calculate_target_bitrate_kbps(std::int64_t max_bytes,
                                                            std::int64_t duration_ms) {
  // Divides as floating point so that part seconds count: 1500 ms is 1.5 s, not 1.
  const double duration_seconds =
      static_cast<double>(duration_ms) / static_cast<double>(kMillisecondsPerSecond);
  const std::int64_t bits = max_bytes * kBitsPerByte;
  const double kbps = static_cast<double>(bits) / duration_seconds /
                      static_cast<double>(kBitsPerKbit) *
                      DefaultAudioCompressionConfig::SAFETY_MARGIN;
  // Truncation rounds toward the smaller file: 100,000 bytes for 70 s gives about 10.29, returned
  // as 10.
  return static_cast<std::int64_t>(kbps);
}

std::any AudioConstraint::load(const AttachmentPtr& item) const {
  // Both tool checks come before decoding, so a missing dependency is reported as such and not as
  // a decoding failure.
  morv_core::check_optional_packages(
      kAudioPackage, {"audio"},
      std::string(kAudioPackage) + " is required to process audio attachments");
  const std::string audio_format = resolve_audio_format(*item);
  check_ffmpeg_available(audio_format);
  return internal::decode_audio(item->data, audio_format, decode_limits(*this));
}

MeasuredSize AudioConstraint::measure(const AttachmentPtr& item, LazyLoad& loaded) const {
  if (unit == AudioUnit::kSeconds) {
    // The result stays fractional, so a clip of 10.4 s measures above a limit of 10.
    return static_cast<double>(decoded(loaded).length_ms()) /
           static_cast<double>(kMillisecondsPerSecond);
  }
  return static_cast<std::int64_t>(item->data.size());
}

AttachmentPtr AudioConstraint::default_transform(const AttachmentPtr& item,
                                                 LazyLoad& loaded) const {
  // Without an upper limit there is nothing to cut, and the same attachment is returned, not a
  // copy.
  if (!max_size)
    return item;
  const AudioSegment& audio = decoded(loaded);
  const std::string audio_format = resolve_audio_format(*item);
  std::string data;
  if (unit == AudioUnit::kSeconds) {
    const std::int64_t max_duration_ms = *max_size * kMillisecondsPerSecond;
    // With a limit of 10, `kLeft` slices from -10,000 ms to the end; otherwise the slice runs from
    // the start to 10,000 ms.
    const AudioSegment kept = truncate_side == TruncateSide::kLeft
                                  ? audio.slice(-max_duration_ms, std::nullopt)
                                  : audio.slice(std::nullopt, max_duration_ms);
    data = internal::export_audio(kept, audio_format);
  } else {
    data = resize_bytes(item->data, audio, audio_format, *max_size);
  }
  // Works on a copy because the caller still shares `item`; its data must stay as it was.
  auto copy = std::make_shared<attachment::Attachment>(*item);
  copy->data = std::move(data);
  return copy;
}

}  // namespace morv_inference::schema::content_policy
