/*
 * Builds each client event as a small Json tree and passes it to one writer, xai_wire_text, so all
 * events share the same text form. Tool declarations and tool results stay Json values, for a
 * larger event to embed. The two readers at the end work the other way: one walks a session object
 * for its PCM rate, the other turns an audio delta back into bytes. Nothing is kept between calls,
 * so any order the service expects is up to the caller.
 */
#include "morv_inference/realtime_session/internal/xai_realtime_events.hpp"

#include <cstdint>
#include <utility>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/realtime_session/wire/xai.hpp"

namespace morv_inference::realtime_session::internal {

using morv_core::Json;
using XaiEventType = wire::xai::EventType;
using XaiInputType = wire::xai::InputType;
using XaiKey = wire::xai::Key;
using XaiOutputType = wire::xai::OutputType;

std::string xai_wire_text(const Json& value) {
  return morv_core::json_dumps(value);
}

std::string xai_session_update_text(const Json& session) {
  return xai_wire_text(
      Json{{XaiKey::TYPE, XaiEventType::SESSION_UPDATE}, {XaiKey::SESSION, session}});
}

// Base64 turns three bytes into four characters, so a chunk of 4800 PCM bytes travels as 6400
// characters.
std::string xai_audio_append_text(std::string_view pcm) {
  std::string type(XaiKey::INPUT_AUDIO_BUFFER);
  type += ".append";
  return xai_wire_text(Json{{XaiKey::TYPE, type}, {XaiKey::AUDIO, morv_core::base64_encode(pcm)}});
}

std::string xai_user_text_message_text(std::string_view text) {
  Json part = {{XaiKey::TYPE, XaiInputType::INPUT_TEXT}, {XaiKey::TEXT, text}};
  // The content is a list even for a single part, hence the explicit Json::array around it.
  Json item = {{XaiKey::TYPE, XaiInputType::MESSAGE},
               {XaiKey::ROLE, XaiKey::USER},
               {XaiKey::CONTENT, Json::array({part})}};
  return xai_wire_text(
      Json{{XaiKey::TYPE, XaiInputType::CONVERSATION_ITEM_CREATE}, {XaiKey::ITEM, item}});
}

std::string xai_response_create_text() {
  return xai_wire_text(Json{{XaiKey::TYPE, XaiKey::RESPONSE_CREATE}});
}

std::string xai_response_cancel_text() {
  return xai_wire_text(Json{{XaiKey::TYPE, XaiKey::RESPONSE_CANCEL}});
}

std::string xai_function_call_output_text(std::string_view call_id, const Json& result) {
  // Written before the event, so that a result JSON cannot hold fails before
  // anything is sent.
  std::string output = xai_wire_text(result);
  // The result goes in as a string, not as a nested object: {"output": 3} is sent as "{\"output\":
  // 3}", with its quotes escaped by the second write.
  Json item = {{XaiKey::TYPE, XaiOutputType::FUNCTION_CALL_OUTPUT},
               {XaiKey::CALL_ID, call_id},
               {XaiKey::OUTPUT, std::move(output)}};
  return xai_wire_text(
      Json{{XaiKey::TYPE, XaiInputType::CONVERSATION_ITEM_CREATE}, {XaiKey::ITEM, item}});
}

Json xai_function_declaration(const morv_core::Tool& tool) {
  // A tool without a description still gets the member, as null.
  return Json{{XaiKey::TYPE, XaiKey::FUNCTION},
              {XaiKey::NAME, tool.name()},
              {XaiKey::DESCRIPTION, tool.description() ? Json(*tool.description()) : Json()},
              {XaiKey::PARAMETERS, tool.input_schema()}};
}

Json xai_tool_output(Json value) {
  return Json{{XaiKey::OUTPUT, std::move(value)}};
}

Json xai_tool_error(std::string_view name) {
  std::string text = "Tool '";
  text += name;
  text += "' execution failed";
  return Json{{"error", std::move(text)}};
}

namespace {

// Anything but an object, a list or text included, comes back as null, so a chain of lookups can
// stop at its first gap. The pointer owns nothing.
const Json* xai_member_object(const Json& value, std::string_view key) {
  const Json& member = morv_inference::internal::optional_member(value, key);
  return member.is_object() ? &member : nullptr;
}

}  // namespace

int xai_declared_pcm_rate(const Json& session, std::string_view direction) {
  // Each step runs only if the one before found an object, so a gap at any level counts as no
  // declaration and gives 24000 instead of an error.
  const Json* audio = xai_member_object(session, XaiKey::AUDIO);
  const Json* side = audio ? xai_member_object(*audio, direction) : nullptr;
  const Json* format = side ? xai_member_object(*side, XaiKey::FORMAT) : nullptr;
  if (format == nullptr) {
    return kXaiDefaultAudioRate;
  }
  auto type = format->find(XaiKey::TYPE);
  // A format without a type is accepted; one that is present must match, so an explicit null is
  // refused too.
  if (type != format->end() && *type != "audio/pcm") {
    throw morv_core::ValueError("The session's " + std::string(direction) + " audio format " +
                                morv_core::py_repr(*type) +
                                " is not supported: audio is carried as 'audio/pcm'.");
  }
  auto rate = format->find(XaiKey::RATE);
  if (rate == format->end()) {
    return kXaiDefaultAudioRate;
  }
  // The kind is tested first, so the numeric reads below only see integers: 24000.0 and "24000"
  // are refused. The upper bound of 384000, itself allowed, also guarantees that the final
  // conversion to int fits.
  if (!rate->is_number_integer() || rate->get<std::int64_t>() <= 0 ||
      rate->get<std::int64_t>() > 384'000) {
    throw morv_core::ValueError("The session's " + std::string(direction) + " audio rate " +
                                morv_core::py_repr(*rate) + " is not a valid sample rate.");
  }
  return rate->get<int>();
}

std::optional<std::string> xai_decode_audio_payload(const Json& encoded) {
  // The empty string here means "no audio" and differs from nullopt, which callers treat as a
  // decoding failure.
  if (!morv_inference::internal::is_truthy(encoded)) {
    return std::string();
  }
  if (encoded.is_string()) {
    return morv_core::base64_decode_strict(encoded.get_ref<const std::string&>());
  }
  // The number 1234, for instance, is read as the text "1234", which is valid base64 for three
  // bytes.
  return morv_core::base64_decode_strict(morv_core::py_str(encoded));
}

}  // namespace morv_inference::realtime_session::internal
