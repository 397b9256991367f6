/*
 * Finds the sample rate that a session's JSON declares for one audio direction, and decodes base64
 * audio payloads. The rate lookup steps through nested objects, and a gap on the way yields the
 * default rate, while a declared but unusable format or rate throws.
 */
#include "morv_inference/realtime_session/internal/xai_audio_format.hpp"

#include <cstdint>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/realtime_session/wire/xai.hpp"

namespace morv_inference::realtime_session::internal {

using morv_core::Json;
using XaiKey = wire::xai::Key;

namespace {

// Gives null for a member that is not an object, so the caller can chain lookups and stop at the
// first gap.
const Json* xai_member_object(const Json& value, std::string_view key) {
  const Json& member = morv_inference::internal::optional_member(value, key);
  return member.is_object() ? &member : nullptr;
}

}  // namespace

int xai_declared_pcm_rate(const Json& session, std::string_view direction) {
  const Json* audio = xai_member_object(session, XaiKey::AUDIO);
  const Json* side = audio ? xai_member_object(*audio, direction) : nullptr;
  const Json* format = side ? xai_member_object(*side, XaiKey::FORMAT) : nullptr;
  if (format == nullptr) {
    return kXaiDefaultAudioRate;
  }
  auto type = format->find(XaiKey::TYPE);
  // A missing type is accepted, but a JSON null is present and unequal, so it throws.
  if (type != format->end() && *type != "audio/pcm") {
    throw morv_core::ValueError("The session's " + std::string(direction) + " audio format " +
                                morv_core::py_repr(*type) +
                                " is not supported: audio is carried as 'audio/pcm'.");
  }
  auto rate = format->find(XaiKey::RATE);
  if (rate == format->end()) {
    return kXaiDefaultAudioRate;
  }
  // The integer test comes first, so a string or 24000.0 is refused before `get` runs. The upper
  // bound matches the resampler's limit and keeps the narrowing to int lossless.
  if (!rate->is_number_integer() || rate->get<std::int64_t>() <= 0 ||
      rate->get<std::int64_t>() > 384'000) {
    throw morv_core::ValueError("The session's " + std::string(direction) + " audio rate " +
                                morv_core::py_repr(*rate) + " is not a valid sample rate.");
  }
  return rate->get<int>();
}

std::optional<std::string> xai_decode_audio_payload(const Json& encoded) {
  // A falsy payload counts as no audio and gives an empty string, not an empty optional.
  if (!morv_inference::internal::is_truthy(encoded)) {
    return std::string();
  }
  if (encoded.is_string()) {
    return morv_core::base64_decode_strict(encoded.get_ref<const std::string&>());
  }
  return morv_core::base64_decode_strict(morv_core::py_str(encoded));
}

}  // namespace morv_inference::realtime_session::internal
