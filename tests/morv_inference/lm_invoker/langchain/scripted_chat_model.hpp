// A chat model as an application writes one over the LangChain layer, whose
// answers the test scripts: each call takes the next scripted answer (a whole
// message, or the chunks of a stream and, optionally, an error after them)
// and records what it received.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "platform/langchain/chat_model.hpp"

namespace langchain_test {

using morv_core::Json;
namespace lc = platform::langchain;

// The chunks are handed out in order and the error, if there is one, follows the last of them, so
// a test can let a stream fail after part of the answer has arrived.
struct ScriptedStream {
  std::vector<lc::AIMessageChunk> chunks;
  // Null lets the stream end normally. The pointer is not cleared once thrown, so a further next()
  // throws the same error again.
  std::exception_ptr error_after;
};

class ScriptedChatModel : public lc::BaseChatModel {
 public:
  struct Call {
    Json messages;  // the messages' JSON form
    Json kwargs;
    // Tells which entry point took the call: true for stream(), false for agenerate().
    bool streamed = false;
  };

  explicit ScriptedChatModel(Json fields = Json{{"model", "scripted-1"}})
      : fields_(std::move(fields)) {}

  Json model_dump() const override { return fields_; }
  std::string module_name() const override { return "scripted_pkg.chat_models.base"; }
  std::string class_name() const override { return "ScriptedChatModel"; }

  // Answers queue up in the order they are added and go out in that order; returning the model
  // lets a test chain several of them.
  ScriptedChatModel& answer(lc::AIMessage message) {
    script_.emplace_back(std::move(message));
    return *this;
  }
  ScriptedChatModel& answer(std::string text) {
    lc::AIMessage message;
    message.content = std::move(text);
    return answer(std::move(message));
  }
  ScriptedChatModel& stream_answer(std::vector<lc::AIMessageChunk> chunks,
                                   std::exception_ptr error_after = nullptr) {
    script_.emplace_back(ScriptedStream{std::move(chunks), std::move(error_after)});
    return *this;
  }

  // The tools are copied into the record before they are moved on to the base class; the other
  // order would record a moved-from list.
  std::shared_ptr<lc::Runnable> bind_tools(std::vector<lc::Tool> tools, Json kwargs) override {
    bound_tools.push_back(tools);
    return lc::BaseChatModel::bind_tools(std::move(tools), std::move(kwargs));
  }

  std::vector<Call> calls;
  std::vector<std::vector<lc::Tool>> bound_tools;

 protected:
  // An asio awaitable starts only when awaited, so the call is recorded then. Recording precedes
  // take(), which keeps a call visible in `calls` even when no answer is left.
  boost::asio::awaitable<lc::AIMessage> agenerate(std::vector<lc::BaseMessage> messages,
                                                  Json kwargs) override {
    calls.push_back(Call{lc::to_json(messages), std::move(kwargs), false});
    auto next = take();
    if (auto* message = std::get_if<lc::AIMessage>(&next)) {
      co_return std::move(*message);
    }
    // The stream has already left the queue here, so the next call gets the answer after it.
    throw morv_core::RuntimeError("a stream was scripted for a standard call");
  }

  // Unlike agenerate() this is no coroutine: the call is recorded and its answer taken at once,
  // and an empty script throws here, not from the first next().
  std::unique_ptr<lc::ChunkStream> stream(std::vector<lc::BaseMessage> messages,
                                          Json kwargs) override {
    calls.push_back(Call{lc::to_json(messages), std::move(kwargs), true});
    auto next = take();
    if (auto* message = std::get_if<lc::AIMessage>(&next)) {
      lc::AIMessageChunk chunk;
      chunk.content = message->content;
      chunk.tool_calls = message->tool_calls;
      chunk.usage_metadata = message->usage_metadata;
      chunk.response_metadata = message->response_metadata;
      // `message` points into `next`, and this assignment destroys what it points to, so the
      // fields have to be copied into the chunk beforehand. The whole message becomes a stream of
      // one chunk with no error.
      next = ScriptedStream{{std::move(chunk)}, nullptr};
    }
    return std::make_unique<Stream>(std::get<ScriptedStream>(std::move(next)));
  }

 private:
  // Owns its share of the script, so later calls to the model do not affect a stream already
  // handed out.
  class Stream : public lc::ChunkStream {
   public:
    explicit Stream(ScriptedStream script) : script_(std::move(script)) {}
    boost::asio::awaitable<std::optional<lc::AIMessageChunk>> next() override {
      // With two chunks and an error, the first two calls return the chunks and the third throws;
      // without the error the third returns nullopt.
      if (next_ < script_.chunks.size()) {
        co_return script_.chunks[next_++];
      }
      if (script_.error_after) {
        std::rethrow_exception(script_.error_after);
      }
      co_return std::nullopt;
    }

   private:
    ScriptedStream script_;
    std::size_t next_ = 0;
  };

  std::variant<lc::AIMessage, ScriptedStream> take() {
    if (script_.empty()) {
      throw morv_core::RuntimeError("no scripted answer left");
    }
    // The answer is moved out before pop_front() destroys its slot.
    auto next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  Json fields_;
  std::deque<std::variant<lc::AIMessage, ScriptedStream>> script_;
};

inline lc::AIMessageChunk text_chunk(std::string text) {
  lc::AIMessageChunk chunk;
  chunk.content = std::move(text);
  return chunk;
}

}  // namespace langchain_test
