/*
 * Turns a message's parts into Responses input items, builds the request body and hands it to the
 * client, then passes the answer's text to the output reader. `wire_messages` and `system_config`
 * supply the input and the configuration that `build_request` combines, and
 * `merge_reasoning_items` can join reasoning items between those steps. `count_input_tokens`
 * builds its own body from the same kind of input and asks for a number instead of an answer.
 * Nothing is kept between calls: what a step needs comes in its arguments.
 */
#include "morv_inference/lm_invoker/internal/openai_responses/translator.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/wire/openai.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/responses.hpp"

namespace morv_inference::lm_invoker::internal::openai_responses {

using morv_inference::internal::has_type;
using morv_inference::internal::key;
using morv_inference::internal::optional_member;

using morv_core::Json;
using wire_key = wire::openai::Key;
using InputType = wire::openai::InputType;

namespace {

// Picks the parts that `wire_messages` sets beside the messages. A part of a type not listed here
// ends up inside a message's content.
bool is_input_item(const Json& part) {
  return has_type(part, InputType::REASONING) || has_type(part, InputType::FUNCTION_CALL) ||
         has_type(part, InputType::FUNCTION_CALL_OUTPUT);
}

// Folds `reasoning` into `previous` and returns true, or returns false with both unchanged, in
// which case the caller must keep `reasoning` as an item of its own.
bool merge_reasoning(Json& previous, const Json& reasoning) {
  if (!has_type(reasoning, InputType::REASONING) || !has_type(previous, InputType::REASONING) ||
      optional_member(previous, wire_key::ID) != optional_member(reasoning, wire_key::ID)) {
    return false;
  }
  for (const auto& part : reasoning[key(wire_key::SUMMARY)]) {
    previous[key(wire_key::SUMMARY)].push_back(part);
  }
  const Json& encrypted = optional_member(reasoning, wire_key::ENCRYPTED_CONTENT);
  // The first encrypted content stays: a later item fills the member when it is missing and does
  // not overwrite it.
  if (encrypted.is_string() && !previous.contains(key(wire_key::ENCRYPTED_CONTENT))) {
    previous[key(wire_key::ENCRYPTED_CONTENT)] = encrypted;
  }
  return true;
}

}  // namespace

// Gathers each run of content parts into one message and lets an input item end the run. Parts
// [text, image, function call, text] become [message(text, image), function call, message(text)].
Json Translator::wire_messages(schema::MessageRole role, Json parts) {
  Json items = Json::array();
  // Null until a part comes (and again once moved out): a null value grows
  // into an array on its first push, so an empty run allocates nothing.
  Json content;
  // Does nothing for an empty run, so two input items in a row put no empty message between them.
  auto flush_content = [&] {
    if (!content.empty()) {
      items.push_back(morv_core::json_object(
          {{wire_key::ROLE, morv_core::to_string(role)}, {wire_key::CONTENT, std::move(content)}}));
    }
  };
  for (auto& part : parts) {
    if (!is_input_item(part)) {
      content.push_back(std::move(part));
      continue;
    }
    // The run goes out before the item that ended it; the other way round the text would land
    // behind a call it preceded.
    flush_content();
    items.push_back(std::move(part));
  }
  // The last run has no input item after it to flush it.
  flush_content();
  return items;
}

// Absent and empty text both give an empty object, so the request then gets no instructions member
// from here.
Json Translator::system_config(const std::optional<std::string>& text) {
  Json config = Json::object();
  if (text && !text->empty()) {
    config[key(wire_key::INSTRUCTIONS)] = *text;
  }
  return config;
}

// Compares each item with the last one kept, not with all earlier ones. Reasoning ids a, a, b, a
// therefore give a, b, a.
Json merge_reasoning_items(Json items) {
  Json merged = Json::array();
  for (auto& item : items) {
    // The empty check must come first, as `back()` needs an element. An item is moved only when it
    // was not merged.
    if (merged.empty() || !merge_reasoning(merged.back(), item)) {
      merged.push_back(std::move(item));
    }
  }
  return merged;
}

// `config` and `context` are references held across a suspension, so the caller must keep both
// alive until the awaitable has finished.
boost::asio::awaitable<Json> Translator::build_request(std::string model, Json messages,
                                                       const Json& config, bool stream,
                                                       const TranslatorContext& context) {
  RequestConfig request{config, {}};
  if (context.mcp_auth != nullptr) {
    request.mcp_auth = *context.mcp_auth;
  }
  // `build_request_body` spelled out: a request without credentials to
  // resolve, as most are, then never suspends before it is sent.
  Json body = request_body(model, std::move(messages), stream, request);
  if (has_unresolved_mcp_auth(body)) {
    co_await resolve_mcp_auth(body, request);
  }
  co_return body;
}

boost::asio::awaitable<std::string> Translator::send_answer(platform::openai::AsyncOpenAI& client,
                                                            Json request) {
  co_return co_await client.responses().create_answer(std::move(request));
}

// These two hand over the client's own awaitable: the request moves into its
// frame at the call, so no frame of their own is needed.
boost::asio::awaitable<std::string> Translator::send_answer_text(
    platform::openai::AsyncOpenAI& client, std::string request) {
  return client.responses().create_answer_text(std::move(request));
}

boost::asio::awaitable<platform::openai::EventStream> Translator::open_stream_text(
    platform::openai::AsyncOpenAI& client, std::string request) {
  return client.responses().create_stream_text(std::move(request));
}

boost::asio::awaitable<platform::openai::EventStream> Translator::open_stream(
    platform::openai::AsyncOpenAI& client, Json request) {
  co_return co_await client.responses().create_stream(std::move(request));
}

boost::asio::awaitable<schema::LMOutput> Translator::process_answer(
    std::string_view body, const TranslatorContext& context) {
  co_return openai_responses::process_answer(body, context);
}

boost::asio::awaitable<std::int64_t> count_input_tokens(platform::openai::AsyncOpenAI& client,
                                                        const std::string& model, const Json& input,
                                                        const Json& config,
                                                        const TranslatorContext& context) {
  // Copies the configuration member by member, which leaves the caller's `config` whole while
  // "include" is dropped.
  Json counted = Json::object();
  for (const auto& [name, value] : config.items()) {
    if (name != wire_key::INCLUDE) {
      counted[name] = value;
    }
  }
  RequestConfig request{std::move(counted), {}};
  if (context.mcp_auth != nullptr) {
    request.mcp_auth = *context.mcp_auth;
  }
  // No stream choice is given here, unlike in `build_request`: a count has no stream to open.
  Json body = co_await build_request_body(model, input, std::nullopt, request);
  Json result = co_await client.responses().input_tokens().count(std::move(body));
  const Json& tokens = optional_member(result, wire_key::INPUT_TOKENS);
  // A missing count and one of another kind, such as the string "12", both end here instead of
  // being read as zero.
  if (!tokens.is_number_integer()) {
    throw morv_core::ValueError("The token count response carries no 'input_tokens'.");
  }
  co_return tokens.get<std::int64_t>();
}

}  // namespace morv_inference::lm_invoker::internal::openai_responses
