// The Chat Completions service of the OpenAI client, for OpenAI and every
// server that speaks the same API (vLLM, llama.cpp, Ollama, hosted gateways).
//
//   ChatArguments arguments = {{"model", "gpt-4o-mini"},
//                              {"messages", Json::array({{{"role", "user"}, {"content", "Hi"}}})},
//                              {"stream", false},
//                              {"temperature", 0.2},
//                              {"extra_body", {{"top_k", 20}}}};
//   Json completion = co_await client.chat().completions().create(arguments);
//   arguments[2].second = true;   // "stream"
//   ChatCompletionStream chunks = co_await client.chat().completions().create_stream(arguments);
//
// Arguments are named, as the client library's keyword arguments are: each
// becomes the body member of the same name, in the given order, except the
// request options "extra_headers", "extra_query", "extra_body" (members added
// to the body's top level, replacing same-named ones) and "timeout" (seconds,
// for this request). "messages" is required; "model" is left to the server,
// since a gateway may pick it.
//
// Throws `morv_core::TypeError` for an argument given twice, for a name the
// API does not take (provider-specific fields go in "extra_body"), for a
// missing "messages" and for request options of the wrong shape,
// all before anything is sent; `morv_core::ValueError` when "stream" does not
// match the method. Failures raise the errors of errors.hpp; a response body
// is parsed with the depth limit.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/openai/chat_completion_chunk.hpp"

namespace platform::openai {

class Transport;

using ChatArguments = std::vector<std::pair<std::string, morv_core::Json>>;

// Whether `name` is a request field of the API, which `create` sends as a
// body member (others are request options or refused).
bool is_chat_body_argument(std::string_view name);

class ChatCompletions {
 public:
  explicit ChatCompletions(std::shared_ptr<Transport> transport);

  // A standard completion ("stream" absent or false).
  boost::asio::awaitable<morv_core::Json> create(ChatArguments arguments);
  // The same with the answer's body left unparsed, for a reader that takes
  // it straight from the text; an empty body stays empty.
  boost::asio::awaitable<std::string> create_answer(ChatArguments arguments);
  // A streamed completion ("stream" true), once the response head arrived.
  boost::asio::awaitable<ChatCompletionStream> create_stream(ChatArguments arguments);
  // `create_answer` and `create_stream` for a request body the caller wrote
  // as JSON text: members that are all body arguments (no request options,
  // which only named arguments carry), "stream" false for the first and true
  // for the second. Sent as written, with the same headers and errors.
  boost::asio::awaitable<std::string> create_answer_text(std::string body);
  boost::asio::awaitable<ChatCompletionStream> create_stream_text(std::string body);

 private:
  std::shared_ptr<Transport> transport_;
};

class Chat {
 public:
  explicit Chat(std::shared_ptr<Transport> transport) : completions_(std::move(transport)) {}
  ChatCompletions& completions() noexcept { return completions_; }

 private:
  ChatCompletions completions_;
};

}  // namespace platform::openai
