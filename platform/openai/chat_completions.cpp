/*
 * Turns a caller's named arguments into a Chat Completions request and posts it through the shared
 * transport, for one whole answer or a stream of chunks. `prepare` sorts the arguments into the
 * JSON body and the request options and raises on a bad one before the transport is called. The
 * whole-answer calls then refuse `stream` set to true, while the streaming call requires it. The
 * two text calls skip all of this: their body goes out as the caller wrote it, with default
 * options.
 */
#include "platform/openai/chat_completions.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"
#include "platform/openai/client.hpp"

namespace platform::openai {

namespace {

// Opens the argument errors of all the calls that go through `prepare`, the streaming one
// included.
constexpr std::string_view kOperation = "AsyncCompletions.create()";

// The request fields of the published Chat Completions API.
const std::set<std::string, std::less<>>& body_arguments() {
  // Built once, on first use. A name neither listed here nor taken by `prepare` as a request
  // option is refused, so a new API field must be added before callers can name it. `std::less<>`
  // lets a `string_view` be looked up without building a string.
  static const std::set<std::string, std::less<>> names = {"audio",
                                                           "frequency_penalty",
                                                           "function_call",
                                                           "functions",
                                                           "logit_bias",
                                                           "logprobs",
                                                           "max_completion_tokens",
                                                           "max_tokens",
                                                           "messages",
                                                           "metadata",
                                                           "modalities",
                                                           "model",
                                                           "n",
                                                           "parallel_tool_calls",
                                                           "prediction",
                                                           "presence_penalty",
                                                           "prompt_cache_key",
                                                           "reasoning_effort",
                                                           "response_format",
                                                           "safety_identifier",
                                                           "seed",
                                                           "service_tier",
                                                           "stop",
                                                           "store",
                                                           "stream",
                                                           "stream_options",
                                                           "temperature",
                                                           "tool_choice",
                                                           "tools",
                                                           "top_logprobs",
                                                           "top_p",
                                                           "user",
                                                           "verbosity",
                                                           "web_search_options"};
  return names;
}

morv_core::TypeError argument_error(const std::string& text) {
  return morv_core::TypeError(std::string(kOperation) + " " + text);
}

void read_headers(const morv_core::Json& value, http::Headers& headers) {
  // Null counts as not given, as it does for the query, the extra body and the timeout.
  if (value.is_null()) {
    return;
  }
  if (!value.is_object()) {
    throw argument_error("argument 'extra_headers' must be a mapping");
  }
  for (const auto& [name, text] : value.items()) {
    if (!text.is_string()) {
      throw argument_error("extra header '" + name + "' must be a string");
    }
    headers.set(name, text.get<std::string>());
  }
}

void read_query(const morv_core::Json& value, http::QueryParams& query) {
  if (value.is_null()) {
    return;
  }
  if (!value.is_object()) {
    throw argument_error("argument 'extra_query' must be a mapping");
  }
  for (const auto& [name, item] : value.items()) {
    // A string goes in bare, since `dump` would put quotes around it. Other values go in as their
    // JSON text: 5 becomes "5", true becomes "true" and null becomes "null".
    query.emplace_back(name, item.is_string() ? item.get<std::string>() : item.dump());
  }
}

std::optional<std::chrono::milliseconds> read_timeout(const morv_core::Json& value) {
  if (value.is_null()) {
    return std::nullopt;
  }
  // The type is checked first, as only a number can be read as a double. NaN needs the finite
  // check, because comparing it with 0 is false. Zero passes.
  if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0) {
    throw argument_error("argument 'timeout' must be a non-negative number of seconds");
  }
  // Seconds become whole milliseconds, rounded to the nearest: 1.5 gives 1500, and 0.0004 gives 0.
  return std::chrono::milliseconds(
      static_cast<long long>(std::llround(value.get<double>() * 1000)));
}

struct Request {
  morv_core::Json body = morv_core::Json::object();
  RequestOptions options;
  bool stream = false;
};

// Splits the named arguments into the body and the request options, checking
// every name before anything is sent.
Request prepare(ChatArguments arguments) {
  Request request;
  // Room first: a body that grows copies every member it holds, the messages
  // among them.
  morv_core::reserve_members(request.body, arguments.size());
  for (auto at = arguments.begin(); at != arguments.end(); ++at) {
    // Bound by reference, so the moves below take the values out of `arguments` itself while the
    // names stay in place.
    auto& [name, value] = *at;
    // A handful of arguments: a look back costs less than a set of names.
    if (std::any_of(arguments.begin(), at,
                    [&name = name](const auto& earlier) { return earlier.first == name; })) {
      // Without this check a second "model" would silently replace the first in the body.
      throw argument_error("got multiple values for keyword argument '" + name + "'");
    }
    if (name == "extra_headers") {
      read_headers(value, request.options.extra_headers);
    } else if (name == "extra_query") {
      read_query(value, request.options.extra_query);
    } else if (name == "extra_body") {
      if (!value.is_null() && !value.is_object()) {
        throw argument_error("argument 'extra_body' must be a mapping");
      }
      if (value.is_object()) {
        // Kept apart in the options, not merged into `request.body` here.
        request.options.extra_body = std::move(value);
      }
    } else if (name == "timeout") {
      request.options.timeout = read_timeout(value);
    } else if (is_chat_body_argument(name)) {
      if (name == "stream") {
        // Read before the move below empties `value`. The member still goes into the body, as the
        // server must see it too; the flag only lets the calls check which kind of answer was
        // asked for.
        request.stream = value.is_boolean() && value.get<bool>();
      }
      request.body[name] = std::move(value);
    } else {
      throw argument_error("got an unexpected keyword argument '" + name + "'");
    }
  }
  // "model" is the server's to ask for: a gateway may pick it (a Portkey config).
  for (std::string_view required : {"messages"}) {
    // The values have been moved out by now, but only names are compared. It is therefore the
    // presence of "messages" that counts, not what it holds.
    if (std::none_of(arguments.begin(), arguments.end(),
                     [required](const auto& argument) { return argument.first == required; })) {
      throw argument_error("missing required keyword argument: '" + std::string(required) + "'");
    }
  }
  return request;
}

Request prepare_unstreamed(ChatArguments arguments) {
  Request request = prepare(std::move(arguments));
  // A `stream` of false, or none at all, passes.
  if (request.stream) {
    throw morv_core::ValueError("chat.completions.create with stream=True must use create_stream");
  }
  return request;
}

// A body written as text carries no request options.
const RequestOptions& no_request_options() {
  // `create_answer_text` returns before its awaitable has run, so options held in a local there
  // could be gone when they are read. This object lasts until the program ends.
  static const RequestOptions none;
  return none;
}

}  // namespace

bool is_chat_body_argument(std::string_view name) {
  // An exact match, case included. The names `prepare` takes as options, such as "timeout", give
  // false.
  return body_arguments().contains(name);
}

ChatCompletions::ChatCompletions(std::shared_ptr<Transport> transport)
    : transport_(std::move(transport)) {}

boost::asio::awaitable<morv_core::Json> ChatCompletions::create(ChatArguments arguments) {
  // Runs when the coroutine is awaited, so argument errors come out of the await, not the call.
  // `request` lives in the coroutine's frame, which keeps its options alive until the post is
  // done.
  Request request = prepare_unstreamed(std::move(arguments));
  co_return co_await transport_->post("chat/completions", std::move(request.body), request.options);
}

boost::asio::awaitable<std::string> ChatCompletions::create_answer(ChatArguments arguments) {
  // The checks and the request are those of `create`; only the transport call differs, giving a
  // string in place of parsed JSON.
  Request request = prepare_unstreamed(std::move(arguments));
  co_return co_await transport_->post_answer("chat/completions", std::move(request.body),
                                             request.options);
}

boost::asio::awaitable<ChatCompletionStream> ChatCompletions::create_stream(
    ChatArguments arguments) {
  Request request = prepare(std::move(arguments));
  // The flag is not filled in for the caller: leaving `stream` out raises just as false does,
  // before a connection is asked for.
  if (!request.stream) {
    throw morv_core::ValueError("chat.completions.create_stream needs stream=True");
  }
  auto body = co_await transport_->open_stream("chat/completions", std::move(request.body),
                                               request.options);
  // The returned stream takes over the open body, and the caller pulls the chunks from it.
  co_return ChatCompletionStream(std::move(body));
}

// The transport's own awaitable, with no frame of this call's around it: it
// owns the body.
boost::asio::awaitable<std::string> ChatCompletions::create_answer_text(std::string body) {
  return transport_->post_answer_text("chat/completions", std::move(body), no_request_options());
}

boost::asio::awaitable<ChatCompletionStream> ChatCompletions::create_stream_text(std::string body) {
  // A coroutine, unlike `create_answer_text`, because the opened body has to be wrapped after the
  // await. The text is not inspected, so it must itself ask the server for a stream.
  auto stream = co_await transport_->open_stream_text("chat/completions", std::move(body),
                                                      no_request_options());
  co_return ChatCompletionStream(std::move(stream));
}

}  // namespace platform::openai
