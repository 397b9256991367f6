// What one LiteLLM completion call takes and hands back, apart from the
// invoker so that the completion function behind it can name them.
//
//   LiteLLMArguments arguments = {{"model", "groq/llama-3.1-8b-instant"}, {"stream", false}};
//   LiteLLMCompletion completion = co_await acompletion(std::move(arguments));
//   // ... read completion.response or completion.chunks ...
//   co_await completion.close();
//
// Nothing here throws; the completion function's errors are its own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"

namespace platform::openai {
class ChatCompletionStream;
}  // namespace platform::openai

namespace morv_inference::lm_invoker {

// The named arguments of one completion call, in order.
using LiteLLMArguments = std::vector<std::pair<std::string, morv_core::Json>>;

// What a completion call hands back: a complete Chat Completions response
// ("stream" false) or its chunks ("stream" true).
struct LiteLLMCompletion {
  morv_core::Json response;
  std::shared_ptr<platform::openai::ChatCompletionStream> chunks;
  // Awaited once the result has been read, on every path (closes the client
  // behind the chunks).
  std::function<boost::asio::awaitable<void>()> close;
};

using LiteLLMCompletionFunction =
    std::function<boost::asio::awaitable<LiteLLMCompletion>(LiteLLMArguments arguments)>;

}  // namespace morv_inference::lm_invoker
