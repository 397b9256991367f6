/*
 * Turns contents and a generate-content configuration into the REST body and hands it to the
 * client with the method each call needs. The body is made in one of two ways: as a JSON tree by
 * `generate_content_body`, or as text by `append_generate_content_config`, which continues a body
 * whose contents are already written. Both sort the entries by the same key tables and the same
 * schema test, so a change to the sorting in one has to be made in the other. The `Models`
 * coroutines build the body and await the client, except that the `_text` ones take a body already
 * written.
 */
#include "platform/google_genai/models.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "morv_core/ascii.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/stream.hpp"
#include "platform/http/request.hpp"

namespace platform::google_genai {

namespace {

// An entry found in neither table, "system_instruction" aside, falls through to
// "generation_config", so a new top-level name is placed right only once it is listed here.
constexpr std::array<std::string_view, 5> kTopLevelKeys = {
    "tools", "tool_config", "safety_settings", "cached_content", "labels"};
constexpr std::array<std::string_view, 2> kClientOnlyKeys = {"http_options",
                                                             "automatic_function_calling"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view key) {
  for (std::string_view name : names) {
    if (name == key)
      return true;
  }
  return false;
}

// An empty `role` leaves the member out, as a system instruction needs; with "user" and the text
// "Hi" the result is {"role": "user", "parts": [{"text": "Hi"}]}.
morv_core::Json user_text(const morv_core::Json& text, std::string_view role) {
  morv_core::Json content = morv_core::Json::object();
  if (!role.empty())
    content["role"] = role;
  content["parts"] = morv_core::Json::array({{{"text", text}}});
  return content;
}

// The API takes a JSON Schema only as "response_json_schema"; its
// "response_schema" is Google's own schema form, whose type names are upper
// case, and refuses the JSON Schema keywords ("$defs", "additionalProperties").
bool is_google_schema(const morv_core::Json& schema) {
  // A schema that is no object counts as not Google's, so the callers send it under
  // "response_json_schema".
  if (!schema.is_object())
    return false;
  // The type is in Google's form when upper-casing changes nothing: "OBJECT" passes, "object" and
  // "Object" do not. A missing or empty type, or a list of types, makes it a JSON Schema.
  auto type = schema.find("type");
  return type != schema.end() && type->is_string() && !type->get<std::string>().empty() &&
         *type == morv_core::ascii_upper(type->get<std::string>());
}

// The service spells thinking levels as its enumeration does ("LOW"); the
// client library accepts them in any case.
morv_core::Json thinking_config(morv_core::Json config) {
  // Only a string level is touched ("low" becomes "LOW"); a config that is no object and a level
  // of another kind pass through unchanged.
  if (!config.is_object())
    return config;
  auto level = config.find("thinking_level");
  if (level != config.end() && level->is_string())
    *level = morv_core::ascii_upper(level->get<std::string>());
  return config;
}

bool append_member_name(std::string& out, std::string_view name) {
  if (!http::append_json_string(out, name))
    return false;
  out += ':';
  return true;
}

// `thinking_config(config)`'s compact text.
bool append_thinking_config(std::string& out, const morv_core::Json& config) {
  if (!config.is_object())
    return http::append_compact_json(out, config);
  out += '{';
  bool first = true;
  // Members keep the order in which the object holds them, as in a dump of the tree.
  for (const auto& [name, value] : config.get_ref<const morv_core::Json::object_t&>()) {
    if (!first)
      out += ',';
    first = false;
    if (!append_member_name(out, name))
      return false;
    const bool written = name == "thinking_level" && value.is_string()
                             ? http::append_json_string(
                                   out, morv_core::ascii_upper(value.get_ref<const std::string&>()))
                             : http::append_compact_json(out, value);
    if (!written)
      return false;
  }
  out += '}';
  return true;
}

// The members `generate_content_body` puts at the top of the body, after
// "contents". Sets `generation` when a member goes under "generation_config",
// and `clash` when two would take the one name "response_json_schema".
bool append_top_level_members(std::string& out, const morv_core::Json::object_t& config,
                              bool& generation, bool& clash) {
  // Two flags, because the object may hold the two schema entries in either order; the clash is
  // known only after the loop.
  bool json_schema = false;
  bool explicit_json_schema = false;
  for (const auto& [key, value] : config) {
    // A null entry is skipped before it can set `generation`, so {"temperature": null} alone
    // yields no "generation_config" at all.
    if (value.is_null() || is_one_of(kClientOnlyKeys, key))
      continue;
    if (key == "system_instruction") {
      out += R"(,"system_instruction":)";
      // The same wrapping as `user_text` with an empty role, written out by hand.
      if (value.is_string()) {
        out += R"({"parts":[{"text":)";
        if (!http::append_json_string(out, value.get_ref<const std::string&>()))
          return false;
        out += "}]}";
      } else if (!http::append_compact_json(out, value)) {
        return false;
      }
    } else if (is_one_of(kTopLevelKeys, key)) {
      out += ',';
      if (!http::append_json_member(out, key, value))
        return false;
    } else {
      // Only noted here: text cannot return to an object once closed, so these members wait for
      // `append_generation_config` to write them together.
      generation = true;
      json_schema = json_schema || (key == "response_schema" && !is_google_schema(value));
      explicit_json_schema = explicit_json_schema || key == "response_json_schema";
    }
  }
  // In the tree the later of the two simply replaces the earlier, while text would carry the name
  // twice.
  clash = json_schema && explicit_json_schema;
  return true;
}

// The skip test must stay the exact counterpart of the branches in `append_top_level_members`: an
// entry passed over by both would be lost, one taken by both sent twice.
bool append_generation_config(std::string& out, const morv_core::Json::object_t& config) {
  out += R"(,"generation_config":{)";
  bool first = true;
  for (const auto& [key, value] : config) {
    if (value.is_null() || is_one_of(kClientOnlyKeys, key) || key == "system_instruction" ||
        is_one_of(kTopLevelKeys, key))
      continue;
    if (!first)
      out += ',';
    first = false;
    bool written = false;
    if (key == "response_schema" && !is_google_schema(value)) {
      written = http::append_json_member(out, "response_json_schema", value);
    } else if (key == "thinking_config") {
      written = append_member_name(out, key) && append_thinking_config(out, value);
    } else {
      written = http::append_json_member(out, key, value);
    }
    if (!written)
      return false;
  }
  out += '}';
  return true;
}

}  // namespace

// Appended to {"contents":[] the config {"labels": {"a": "b"}, "top_k": 5} gives
// {"contents":[],"labels":{"a":"b"},"generation_config":{"top_k":5}}. A null config adds the
// closing brace alone.
bool append_generate_content_config(std::string& out, const morv_core::Json& config) {
  if (!config.is_null() && !config.is_object())
    return false;
  if (config.is_object()) {
    const auto& members = config.get_ref<const morv_core::Json::object_t&>();
    bool generation = false;
    bool clash = false;
    if (!append_top_level_members(out, members, generation, clash) || clash)
      return false;
    if (generation && !append_generation_config(out, members))
      return false;
  }
  out += '}';
  return true;
}

morv_core::Json generate_content_body(morv_core::Json contents, morv_core::Json config) {
  // 1 + n places are enough for n entries: if all go to the top there are n beside the contents,
  // and as soon as one goes under "generation_config" at most n - 1 remain, plus that one object.
  morv_core::Json body = morv_core::Json::object();
  // Room first: an object that grows copies every member it holds, the
  // contents among them.
  morv_core::reserve_members(body, 1 + (config.is_object() ? config.size() : 0));
  if (contents.is_string()) {
    body["contents"] = morv_core::Json::array({user_text(contents, "user")});
  } else if (contents.is_array()) {
    body["contents"] = std::move(contents);
  } else {
    throw morv_core::TypeError("contents must be a list of Content objects or a text.");
  }
  if (config.is_null())
    return body;
  if (!config.is_object())
    throw morv_core::TypeError("config must be a JSON object.");
  morv_core::Json generation = morv_core::Json::object();
  morv_core::reserve_members(generation, config.size());
  // The values are moved out through this reference, so `config` is spent after the loop; each
  // schema test therefore runs before the move of its value.
  for (auto& [key, value] : config.get_ref<morv_core::Json::object_t&>()) {
    if (value.is_null() || is_one_of(kClientOnlyKeys, key))
      continue;
    if (key == "system_instruction") {
      body["system_instruction"] = value.is_string() ? user_text(value, "") : std::move(value);
    } else if (is_one_of(kTopLevelKeys, key)) {
      body[key] = std::move(value);
    } else if (key == "response_schema" && !is_google_schema(value)) {
      generation["response_json_schema"] = std::move(value);
    } else if (key == "thinking_config") {
      generation[key] = thinking_config(std::move(value));
    } else {
      generation[key] = std::move(value);
    }
  }
  // Set last, where the text form writes it too, and left out when no entry landed in it.
  if (!generation.empty())
    body["generation_config"] = std::move(generation);
  return body;
}

// The arguments are taken by value so that they live in the coroutine's frame during the wait.
// `client_` is read through `this`, so the `Models` object and its client must outlive the
// awaitable.
boost::asio::awaitable<morv_core::Json> Models::generate_content(std::string model,
                                                                 morv_core::Json contents,
                                                                 morv_core::Json config) {
  morv_core::Json body = generate_content_body(std::move(contents), std::move(config));
  co_return co_await client_.call_model(model, "generateContent", std::move(body));
}

boost::asio::awaitable<std::string> Models::generate_content_answer(std::string model,
                                                                    morv_core::Json contents,
                                                                    morv_core::Json config) {
  morv_core::Json body = generate_content_body(contents, config);
  co_return co_await client_.call_model_answer(model, "generateContent", std::move(body));
}

boost::asio::awaitable<GenerateContentStream> Models::generate_content_stream(
    std::string model, morv_core::Json contents, morv_core::Json config) {
  morv_core::Json body = generate_content_body(std::move(contents), std::move(config));
  co_return co_await client_.stream_model(model, "streamGenerateContent", std::move(body));
}

// `body` has to be the whole object, closing brace included: nothing is added to it or checked
// here.
boost::asio::awaitable<std::string> Models::generate_content_answer_text(std::string model,
                                                                         std::string body) {
  co_return co_await client_.call_model_answer_text(model, "generateContent", std::move(body));
}

boost::asio::awaitable<GenerateContentStream> Models::generate_content_stream_text(
    std::string model, std::string body) {
  co_return co_await client_.stream_model_text(model, "streamGenerateContent", std::move(body));
}

boost::asio::awaitable<morv_core::Json> Models::get(std::string model) {
  co_return co_await client_.call_model(model, "");
}

// With a null config the builder returns right after the contents, so "contents" is the only
// member sent; contents of the wrong kind still raise `TypeError`.
boost::asio::awaitable<morv_core::Json> Models::count_tokens(std::string model,
                                                             morv_core::Json contents) {
  morv_core::Json body = generate_content_body(std::move(contents), nullptr);
  co_return co_await client_.call_model(model, "countTokens", std::move(body));
}

}  // namespace platform::google_genai
