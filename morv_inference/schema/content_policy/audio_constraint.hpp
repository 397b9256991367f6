// Bounds one audio attachment by its duration in seconds or by the byte
// length of its data. Seconds are trimmed (`TruncateSide::kRight`, the
// default, keeps the beginning; `kLeft` the end); bytes are met by one
// re-encoding at a bitrate computed from the limit and the duration.
//
//   auto clip = AudioConstraint::create({.unit = AudioUnit::kSeconds, .max_size = 10});
//   auto shorter = clip->enforce(recording);  // the first 10 s, same format
//
// WAV is handled in-process; every other format needs the `ffmpeg`
// executable on PATH (a ValueError saying so when it is missing) and must be
// on the codec's allow-list. A byte constraint measures without decoding.
// Decoding holds only the samples the built-in transform keeps (the first or
// last `max_size` seconds; none for a byte bound, whose re-encoding runs file
// to file) and counts the rest, stops once audio is too long for a byte
// bound to hold at any bitrate, refuses to hold more than 256 MiB of samples
// (ValueError), and stops an FFmpeg run after two minutes (TimeoutError).
// A transformed attachment keeps every field but `data`. Throws ValueError for
// bad bounds, violations under `kRaise`, unreachable byte limits and
// unsupported formats; decoding failures raise `CouldntDecodeError`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "morv_core/json.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/schema/content_policy/constraint.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema::content_policy {

enum class AudioUnit { kSeconds, kBytes };

}  // namespace morv_inference::schema::content_policy

template <>
struct morv_core::EnumTraits<morv_inference::schema::content_policy::AudioUnit> {
  using E = morv_inference::schema::content_policy::AudioUnit;
  static constexpr std::string_view name = "AudioUnit";
  static constexpr std::string_view description = "Enumeration for audio constraint units.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kSeconds, "SECONDS", "seconds"},
      {E::kBytes, "BYTES", "bytes"},
  };
};

namespace morv_inference::schema::content_policy {

// Default policy for the target-bitrate BYTES compression pass.
struct DefaultAudioCompressionConfig {
  static constexpr int MIN_BITRATE_KBPS = 8;
  static constexpr int MAX_BITRATE_KBPS = 320;
  static constexpr double SAFETY_MARGIN = 0.9;
};

// Constraint config for audio content.
class AudioConstraint : public TruncatingConstraint<AttachmentPtr, AudioUnit> {
 public:
  struct Options {
    // Required.
    std::optional<AudioUnit> unit = std::nullopt;
    std::optional<std::int64_t> max_size = std::nullopt;
    std::optional<std::int64_t> min_size = std::nullopt;
    OnViolation on_violation = OnViolation::kTransform;
    TransformFunc transform_func = nullptr;
    // Used by the seconds transform only; none cuts like kRight.
    std::optional<TruncateSide> truncate_side = TruncateSide::kRight;
  };

  static std::shared_ptr<AudioConstraint> create(Options options);
  // "unit" is required; other keys as the fields, unknown keys ignored.
  static std::shared_ptr<AudioConstraint> from_json(const morv_core::Json& data);

  std::string class_name() const override { return "AudioConstraint"; }
  // The record's JSON schema; it has no `transform_func`.
  static morv_core::Json json_schema();

  // The attachment's extension, else its MIME subtype, in lower case.
  static std::string resolve_audio_format(const attachment::Attachment& item);
  // ValueError naming `audio_format` when it is not "wav" and no ffmpeg is on
  // PATH.
  static void check_ffmpeg_available(std::string_view audio_format);
  // max_bytes * 8 / seconds / 1000 * 0.9, truncated; `duration_ms` > 0.
  static std::int64_t calculate_target_bitrate_kbps(std::int64_t max_bytes,
                                                    std::int64_t duration_ms);

 protected:
  explicit AudioConstraint(Options options);

  std::any load(const AttachmentPtr& item) const override;
  MeasuredSize measure(const AttachmentPtr& item, LazyLoad& loaded) const override;
  AttachmentPtr default_transform(const AttachmentPtr& item, LazyLoad& loaded) const override;
};

}  // namespace morv_inference::schema::content_policy
