// The chat-model interface that an application implements to serve a model
// through LangChain's shape, and the runnables the library calls.
//
// A `Runnable` answers a message list: `ainvoke` once, `astream` as a pull
// stream of `AIMessageChunk`s. Named arguments of a call (temperature, stop,
// "stream_usage", ...) travel as one JSON mapping.
//
// An application derives from `BaseChatModel` and writes `agenerate` (and
// `stream`, when its model streams; the default streams the whole answer as
// one chunk):
//
//   class EchoChat : public BaseChatModel {
//    public:
//     Json model_dump() const override { return {{"model", "echo-1"}}; }
//     std::string module_name() const override { return "my_pkg.chat"; }
//     std::string class_name() const override { return "EchoChat"; }
//    protected:
//     awaitable<AIMessage> agenerate(std::vector<BaseMessage> messages, Json kwargs) override {
//       AIMessage answer;
//       answer.content = content_text(message_content(messages.back()));
//       answer.response_metadata = {{"finish_reason", "stop"}};
//       co_return answer;
//     }
//   };
//
//   auto model = std::make_shared<EchoChat>();
//   auto with_tools = model->bind_tools({tool});        // kwargs gain "tools"
//   auto typed = model->with_structured_output(schema, true);
//   RunnableOutput answer = co_await typed->ainvoke(messages, Json::object());
//   // std::get<StructuredOutput>(answer): "parsed" and "raw"
//
// The defaults: `bind_tools` binds {"tools": [each tool's definition()]} and
// the given named arguments to every later call (a model that speaks another
// tool format overrides it); `with_structured_output` binds one tool made
// from the schema (its "title" names it, else "output"; "tool_choice" names
// it too) and reads the answer's call of that tool as the parsed value.
//
// Errors: whatever the model raises passes through. The structured-output
// runnable without `include_raw` raises a `RawProviderError`
// ("langchain_core.exceptions.OutputParserException", error code
// "OUTPUT_PARSING_FAILURE") for arguments that are not JSON; with
// `include_raw` it reports them in `parsing_error` and leaves `parsed` null.
// `ainvoke`/`astream` of a model must be called with the model held by a
// `std::shared_ptr` when tools or a schema are bound.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/langchain/language_model.hpp"
#include "platform/langchain/messages.hpp"
#include "platform/langchain/tools.hpp"

namespace platform::langchain {

// The answer of a structured-output runnable: the parsed value (null when
// none could be read), the model's message it came from, and why parsing
// failed, when it did.
struct StructuredOutput {
  morv_core::Json parsed;
  AIMessage raw;
  std::optional<std::string> parsing_error;
};

using RunnableOutput = std::variant<AIMessage, StructuredOutput>;

// A pull stream: each `next()` yields the following chunk, or nothing at the end.
class ChunkStream {
 public:
  virtual ~ChunkStream() = default;
  virtual boost::asio::awaitable<std::optional<AIMessageChunk>> next() = 0;
};

class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual boost::asio::awaitable<RunnableOutput> ainvoke(std::vector<BaseMessage> messages,
                                                         morv_core::Json kwargs) = 0;
  // Starts nothing until the first `next()`.
  virtual std::unique_ptr<ChunkStream> astream(std::vector<BaseMessage> messages,
                                               morv_core::Json kwargs) = 0;
};

class BaseChatModel : public LanguageModel,
                      public Runnable,
                      public std::enable_shared_from_this<BaseChatModel> {
 public:
  boost::asio::awaitable<RunnableOutput> ainvoke(std::vector<BaseMessage> messages,
                                                 morv_core::Json kwargs) override;
  std::unique_ptr<ChunkStream> astream(std::vector<BaseMessage> messages,
                                       morv_core::Json kwargs) override;

  virtual std::shared_ptr<Runnable> bind_tools(std::vector<Tool> tools,
                                               morv_core::Json kwargs = morv_core::Json::object());
  virtual std::shared_ptr<Runnable> with_structured_output(morv_core::Json schema,
                                                           bool include_raw = false);

 protected:
  virtual boost::asio::awaitable<AIMessage> agenerate(std::vector<BaseMessage> messages,
                                                      morv_core::Json kwargs) = 0;
  // One chunk holding the whole answer of `agenerate`.
  virtual std::unique_ptr<ChunkStream> stream(std::vector<BaseMessage> messages,
                                              morv_core::Json kwargs);
};

// A runnable that adds `kwargs` to every call of `inner` (the call's own
// named arguments win).
class RunnableBinding : public Runnable {
 public:
  RunnableBinding(std::shared_ptr<Runnable> inner, morv_core::Json kwargs);
  boost::asio::awaitable<RunnableOutput> ainvoke(std::vector<BaseMessage> messages,
                                                 morv_core::Json kwargs) override;
  std::unique_ptr<ChunkStream> astream(std::vector<BaseMessage> messages,
                                       morv_core::Json kwargs) override;
  const morv_core::Json& kwargs() const noexcept { return kwargs_; }

 private:
  morv_core::Json merged(morv_core::Json kwargs) const;

  std::shared_ptr<Runnable> inner_;
  morv_core::Json kwargs_;
};

}  // namespace platform::langchain
