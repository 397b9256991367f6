/*
 * Translates between the caller's data and the JSON messages of the Live service. Outgoing, the
 * configuration is checked, renamed to the service's spelling and sorted into one setup message,
 * and text, media and tool results are wrapped in their envelopes. Incoming, a frame is parsed
 * once and its known members are read independently, so one message can fill several fields.
 * Configuration mistakes throw, whereas missing or mistyped members inside a server message read
 * as empty values, and undecodable media adds a warning.
 */
#include "platform/google_genai/live_messages.hpp"

#include <array>
#include <utility>

#include "morv_core/base64.hpp"
#include "morv_core/python_repr.hpp"
#include "platform/json_reader.hpp"

namespace platform::google_genai {

using morv_core::Json;

namespace {

// Live configuration entries that the service reads inside
// "generationConfig", by their wire names.
constexpr std::array<std::string_view, 10> kLiveGenerationMembers = {"responseModalities",
                                                                     "temperature",
                                                                     "topP",
                                                                     "topK",
                                                                     "maxOutputTokens",
                                                                     "seed",
                                                                     "mediaResolution",
                                                                     "speechConfig",
                                                                     "enableAffectiveDialog",
                                                                     "thinkingConfig"};

// Setup members taken from the configuration, in the order they are written.
constexpr std::array<std::string_view, 8> kLiveSetupMembers = {
    "systemInstruction",        "tools",
    "realtimeInputConfig",      "inputAudioTranscription",
    "outputAudioTranscription", "sessionResumption",
    "contextWindowCompression", "proactivity"};

// Members whose contents the caller names: schemas, arguments, results.
constexpr std::array<std::string_view, 5> kLiveFreeFormMembers = {
    "parameters", "parametersJsonSchema", "response", "responseJsonSchema", "args"};

// The comparison is exact, so callers convert a name to its wire form before looking it up.
template <std::size_t N>
bool live_member_in(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view known : names) {
    if (known == name) {
      return true;
    }
  }
  return false;
}

// "top_p" -> "topP"; a name already in lowerCamelCase stays as it is.
std::string live_camel_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool upper = false;
  for (char c : name) {
    // An underscore is dropped and marks the next character for raising; a leading one is kept
    // because `out` is still empty. "response_modalities" gives "responseModalities", "_top_p"
    // gives "_topP", and "a__b" gives "aB". A digit after an underscore stays as it is.
    if (c == '_' && !out.empty()) {
      upper = true;
      continue;
    }
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

// Copies a value with its member names converted at every level, except below the free-form
// members. Callers start at depth 1 and each array or object adds one, so the limit bounds the
// recursion.
Json live_camel_value(const Json& value, std::size_t depth) {
  if (depth > morv_core::kMaxJsonDepth) {
    throw morv_core::ValueError("The live-connect configuration nests too deeply.");
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) {
      out.push_back(live_camel_value(item, depth + 1));
    }
    return out;
  }
  // Scalars are returned as they are, which also keeps nulls inside arrays; only null object
  // members are dropped.
  if (!value.is_object()) {
    return value;
  }
  Json out = Json::object();
  for (const auto& [name, member] : value.items()) {
    if (member.is_null()) {
      continue;
    }
    std::string wire = live_camel_name(name);
    // The lookup uses the converted name, so "parameters_json_schema" is recognised too. Its
    // contents are copied untouched, nulls included, because renaming a caller's own "user_id"
    // would change the schema or the data. If "top_p" and "topP" both occur, the later one wins.
    out[wire] =
        live_member_in(kLiveFreeFormMembers, wire) ? member : live_camel_value(member, depth + 1);
  }
  return out;
}

Json live_system_instruction(const Json& value) {
  if (value.is_string()) {
    // A plain "Be brief" becomes {"parts":[{"text":"Be brief"}]}.
    return {{"parts", Json::array({{{"text", value}}})}};
  }
  if (!value.is_object()) {
    throw morv_core::ValueError(
        "1 validation error for LiveConnectConfig\nsystem_instruction\n  Input should be a "
        "valid string or a Content mapping");
  }
  return live_camel_value(value, 1);
}

[[noreturn]] void live_unknown_entry(std::string_view name) {
  throw morv_core::ValueError("1 validation error for LiveConnectConfig\n" + std::string(name) +
                              "\n  Extra inputs are not permitted");
}

// Returns a pointer into `object`, valid only while that object lives and is not changed. A
// non-object gives null just like an absent member, so lookups can be chained without type checks;
// a member present with the value null gives a non-null pointer.
const Json* live_member(const Json& object, std::string_view name) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// An absent member, a wrong type and an empty string all read as "", so callers cannot tell them
// apart.
std::string live_text(const Json& object, std::string_view name) {
  const Json* value = live_member(object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool live_flag(const Json& object, std::string_view name) {
  const Json* value = live_member(object, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<LiveTranscription> live_transcription(const Json& content, std::string_view name) {
  const Json* value = live_member(content, name);
  if (value == nullptr || !value->is_object()) {
    return std::nullopt;
  }
  return LiveTranscription{live_text(*value, "text"), live_flag(*value, "finished")};
}

std::optional<std::vector<LivePart>> live_parts(const Json& content,
                                                std::vector<std::string>& warnings) {
  const Json* turn = live_member(content, "modelTurn");
  const Json* parts = turn != nullptr ? live_member(*turn, "parts") : nullptr;
  // An empty list counts as no model turn, so a returned vector has at least one part.
  if (parts == nullptr || !parts->is_array() || parts->empty()) {
    return std::nullopt;
  }
  std::vector<LivePart> out;
  out.reserve(parts->size());
  for (const Json& part : *parts) {
    LivePart read;
    const Json* inline_data = live_member(part, "inlineData");
    if (inline_data != nullptr && inline_data->is_object()) {
      const Json* data = live_member(*inline_data, "data");
      std::optional<std::string> bytes;
      if (data != nullptr && data->is_string()) {
        // Strict decoding yields no value for malformed base64, which leads to the warning below
        // instead of losing the whole message.
        bytes = morv_core::base64_decode_strict(data->get_ref<const std::string&>());
      }
      if (bytes) {
        read.inline_data = LiveBlob{std::move(*bytes), live_text(*inline_data, "mimeType")};
      } else {
        warnings.push_back("An inline payload of the model's turn is not base64; it was skipped.");
      }
    }
    // A part is added even when it has no usable payload, so positions match those in the
    // service's list.
    out.push_back(std::move(read));
  }
  return out;
}

LiveServerContent live_server_content(const Json& content, std::vector<std::string>& warnings) {
  LiveServerContent out;
  out.model_turn_parts = live_parts(content, warnings);
  out.input_transcription = live_transcription(content, "inputTranscription");
  out.output_transcription = live_transcription(content, "outputTranscription");
  out.interrupted = live_flag(content, "interrupted");
  out.generation_complete = live_flag(content, "generationComplete");
  out.turn_complete = live_flag(content, "turnComplete");
  return out;
}

LiveToolCall live_tool_call(const Json& tool_call) {
  LiveToolCall out;
  const Json* calls = live_member(tool_call, "functionCalls");
  if (calls == nullptr || !calls->is_array()) {
    return out;
  }
  for (const Json& call : *calls) {
    const Json* args = live_member(call, "args");
    // Each listed call is kept, with empty strings for a missing id or name. Missing arguments
    // become JSON null, which differs from an empty object sent by the service.
    out.function_calls.push_back(
        {live_text(call, "id"), live_text(call, "name"), args != nullptr ? *args : Json()});
  }
  return out;
}

}  // namespace

Json live_setup(const std::string& model_resource, const Json& config) {
  if (!config.is_null() && !config.is_object()) {
    throw morv_core::ValueError("The live-connect configuration must be a mapping.");
  }
  // Settings for "generationConfig" and the other setup members are gathered apart, because the
  // caller may give generation settings either at the top level or nested.
  Json generation = Json::object();
  Json members = Json::object();
  if (config.is_object()) {
    for (const auto& [name, value] : config.items()) {
      const std::string wire = live_camel_name(name);
      if (wire == "httpOptions") {
        continue;  // the client's transport settings, not the service's
      }
      // Nulls are skipped before the name is judged, so an unknown entry set to null is ignored
      // while one with a value throws.
      if (value.is_null()) {
        continue;
      }
      if (wire == "generationConfig") {
        if (!value.is_object()) {
          throw morv_core::ValueError(
              "1 validation error for LiveConnectConfig\ngeneration_config\n  Input should be a "
              "valid mapping");
        }
        // The converted object needs a name of its own: calling items() on the temporary would
        // leave the loop reading a destroyed value.
        const Json settings = live_camel_value(value, 1);
        for (const auto& [member, setting] : settings.items()) {
          // Merging member by member keeps settings already taken from the top level. For the same
          // setting the entry handled later wins: "temperature" 0.2 followed by a nested 0.7 gives
          // 0.7. Names inside the nested mapping are not checked against the known list.
          generation[member] = setting;
        }
      } else if (live_member_in(kLiveGenerationMembers, wire)) {
        generation[wire] = live_camel_value(value, 1);
      } else if (wire == "systemInstruction") {
        members[wire] = live_system_instruction(value);
      } else if (live_member_in(kLiveSetupMembers, wire)) {
        members[wire] = live_camel_value(value, 1);
      } else {
        live_unknown_entry(name);
      }
    }
  }
  Json setup = {{"model", model_resource}};
  if (!generation.empty()) {
    setup["generationConfig"] = std::move(generation);
  }
  // Walking the fixed list makes the written order independent of the order in the caller's
  // configuration.
  for (std::string_view name : kLiveSetupMembers) {
    if (auto found = members.find(name); found != members.end()) {
      setup[std::string(name)] = std::move(*found);
    }
  }
  return {{"setup", std::move(setup)}};
}

LiveServerMessage parse_live_server_message(std::string_view text) {
  Json body;
  try {
    // Whatever standard exception the reader throws becomes a LiveMessageError, so callers have
    // one type to catch for an unreadable frame.
    body = platform::read_json(text);
  } catch (const std::exception& error) {
    throw LiveMessageError("A message of the Live service is not JSON: " +
                           std::string(error.what()));
  }
  if (!body.is_object()) {
    throw LiveMessageError("A message of the Live service is not a JSON object.");
  }
  LiveServerMessage message;
  // Presence alone counts, so an empty object confirms the setup.
  message.setup_complete = live_member(body, "setupComplete") != nullptr;
  if (const Json* content = live_member(body, "serverContent");
      content != nullptr && content->is_object()) {
    message.server_content = live_server_content(*content, message.warnings);
  }
  if (const Json* call = live_member(body, "toolCall"); call != nullptr && call->is_object()) {
    message.tool_call = live_tool_call(*call);
  }
  if (const Json* update = live_member(body, "sessionResumptionUpdate");
      update != nullptr && update->is_object()) {
    message.session_resumption_update = LiveSessionResumptionUpdate{
        live_text(*update, "newHandle"), live_flag(*update, "resumable")};
  }
  if (const Json* go_away = live_member(body, "goAway");
      go_away != nullptr && go_away->is_object()) {
    message.go_away = LiveGoAway{live_text(*go_away, "timeLeft")};
  }
  return message;
}

// The envelope is written directly as text, and only the caller's part needs quoting: "Hi" gives
// {"realtimeInput":{"text":"Hi"}}.
std::string live_text_input(std::string_view text) {
  std::string out = R"({"realtimeInput":{"text":)";
  morv_core::append_json_quote(out, text, false);
  out += "}}";
  return out;
}

std::string live_blob_input(std::string_view kind, const LiveBlob& blob) {
  std::string out = R"({"realtimeInput":{)";
  morv_core::append_json_quote(out, kind, false);
  out += R"(:{"mimeType":)";
  morv_core::append_json_quote(out, blob.mime_type, false);
  out += R"(,"data":")";
  // Base64 has no characters that JSON must escape, so the payload goes between plain quotes. The
  // audio bytes 00 01 with type "audio/pcm" give
  // {"realtimeInput":{"audio":{"mimeType":"audio/pcm","data":"AAE="}}}.
  out += morv_core::base64_encode(blob.data);
  out += "\"}}}";
  return out;
}

// The responses are passed on without a check of their shape or names. Tool output may hold
// invalid UTF-8, which is replaced here because the default printing would throw.
std::string live_tool_response(const Json& function_responses) {
  Json message = {{"toolResponse", {{"functionResponses", function_responses}}}};
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace platform::google_genai
