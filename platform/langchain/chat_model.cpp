/*
 * Builds the runnable interface out of a model's `agenerate` and stacks tools and schemas on it by
 * wrapping. A plain call goes from `ainvoke` to `agenerate`, or from `astream` to the virtual
 * `stream`. `bind_tools` puts a `RunnableBinding` around the model, which merges its stored
 * arguments into those of each call. `with_structured_output` goes through `bind_tools` and adds
 * an outer layer that turns the `AIMessage` into a `StructuredOutput`. The wrappers own what they
 * wrap through a `std::shared_ptr`.
 */
#include "platform/langchain/chat_model.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/langchain/errors.hpp"

namespace platform::langchain {

namespace chat_model_detail {

using morv_core::Json;

// Asio's awaitables start when first awaited, so the answer is asked for
// only when the caller pulls the first chunk.
class WholeAnswerStream : public ChunkStream {
 public:
  explicit WholeAnswerStream(boost::asio::awaitable<AIMessage> answer)
      : answer_(std::move(answer)) {}

  boost::asio::awaitable<std::optional<AIMessageChunk>> next() override {
    if (done_) {
      co_return std::nullopt;
    }
    // Set before the await, so that after a failed answer the next pull reports the end instead of
    // awaiting an awaitable that was already moved from.
    done_ = true;
    AIMessage message = co_await std::move(answer_);
    AIMessageChunk chunk;
    chunk.content = std::move(message.content);
    // Complete calls go to `tool_calls`, not `tool_call_chunks`, so `to_message` later copies them
    // as they are.
    chunk.tool_calls = std::move(message.tool_calls);
    chunk.usage_metadata = std::move(message.usage_metadata);
    chunk.response_metadata = std::move(message.response_metadata);
    chunk.id = std::move(message.id);
    co_return chunk;
  }

 private:
  boost::asio::awaitable<AIMessage> answer_;
  bool done_ = false;
};

std::shared_ptr<BaseChatModel> shared_model(BaseChatModel& model) {
  // `lock()` gives null when no `std::shared_ptr` owns the model, which becomes a `ValueError`
  // here; the returned pointer keeps the model alive inside the binding.
  std::shared_ptr<BaseChatModel> held = model.weak_from_this().lock();
  if (!held) {
    throw morv_core::ValueError(
        "A chat model binds tools or a schema only while a std::shared_ptr holds it.");
  }
  return held;
}

class StructuredOutputRunnable : public Runnable {
 public:
  StructuredOutputRunnable(std::shared_ptr<Runnable> bound, std::string tool_name, bool include_raw)
      : bound_(std::move(bound)), tool_name_(std::move(tool_name)), include_raw_(include_raw) {}

  boost::asio::awaitable<RunnableOutput> ainvoke(std::vector<BaseMessage> messages,
                                                 Json kwargs) override {
    RunnableOutput answer = co_await bound_->ainvoke(std::move(messages), std::move(kwargs));
    auto* message = std::get_if<AIMessage>(&answer);
    // An answer that is already a `StructuredOutput` is handed on unchanged.
    if (message == nullptr) {
      co_return answer;
    }
    // `parsed` starts as null and stays so, with no `parsing_error`, when the model answered
    // without calling the tool.
    StructuredOutput result{.parsed = Json(), .raw = std::move(*message), .parsing_error = {}};
    for (const ToolCall& call : result.raw.tool_calls) {
      if (call.name != tool_name_) {
        continue;
      }
      try {
        // Arguments may arrive as JSON text or as a mapping: the text {"a": 1} is parsed into a
        // mapping, while a mapping is taken as it is.
        result.parsed =
            call.args.is_string() ? morv_core::parse_json(call.args.get<std::string>()) : call.args;
      } catch (const std::exception& error) {
        result.parsing_error = std::string("Function ") + tool_name_ +
                               " arguments are not valid JSON: " + error.what();
        if (!include_raw_) {
          throw make_error(class_path::kOutputParserException, ErrorCode::OUTPUT_PARSING_FAILURE,
                           *result.parsing_error);
        }
      }
      // The first call with the tool's name decides the result, even if its arguments did not
      // parse; later ones are not looked at.
      break;
    }
    co_return result;
  }

  std::unique_ptr<ChunkStream> astream(std::vector<BaseMessage> messages, Json kwargs) override {
    // Chunks pass through unparsed; a streaming caller gets the tool call as the model sent it.
    return bound_->astream(std::move(messages), std::move(kwargs));
  }

 private:
  std::shared_ptr<Runnable> bound_;
  std::string tool_name_;
  bool include_raw_;
};

}  // namespace chat_model_detail

using morv_core::Json;

boost::asio::awaitable<RunnableOutput> BaseChatModel::ainvoke(std::vector<BaseMessage> messages,
                                                              Json kwargs) {
  co_return co_await agenerate(std::move(messages), std::move(kwargs));
}

std::unique_ptr<ChunkStream> BaseChatModel::astream(std::vector<BaseMessage> messages,
                                                    Json kwargs) {
  return stream(std::move(messages), std::move(kwargs));
}

std::unique_ptr<ChunkStream> BaseChatModel::stream(std::vector<BaseMessage> messages, Json kwargs) {
  // The stream holds the awaitable but no pointer to the model, so the model has to outlive the
  // stream when its `agenerate` uses its own members.
  return std::make_unique<chat_model_detail::WholeAnswerStream>(
      agenerate(std::move(messages), std::move(kwargs)));
}

std::shared_ptr<Runnable> BaseChatModel::bind_tools(std::vector<Tool> tools, Json kwargs) {
  Json definitions = Json::array();
  for (const Tool& tool : tools) {
    definitions.push_back(tool.definition());
  }
  Json bound = Json{{"tools", std::move(definitions)}};
  // Applied after the definitions, so a "tools" entry in `kwargs` replaces them; a value that is
  // not a mapping adds nothing.
  if (kwargs.is_object()) {
    for (const auto& [name, value] : kwargs.items()) {
      bound[name] = value;
    }
  }
  return std::make_shared<RunnableBinding>(chat_model_detail::shared_model(*this),
                                           std::move(bound));
}

std::shared_ptr<Runnable> BaseChatModel::with_structured_output(Json schema, bool include_raw) {
  std::string name = "output";
  // `find` on a schema that is not a mapping gives `end()`, so such a schema falls back to
  // "output" and an empty description.
  if (auto title = schema.find("title"); title != schema.end() && title->is_string() &&
                                         !title->get_ref<const std::string&>().empty()) {
    name = title->get<std::string>();
  }
  std::string description;
  if (auto text = schema.find("description"); text != schema.end() && text->is_string()) {
    description = text->get<std::string>();
  }
  Tool tool{.name = name, .description = description, .args_schema = std::move(schema), .func = {}};
  // The same name goes to the tool, to "tool_choice" and to the runnable, which finds the answer's
  // call by it; the three must stay equal.
  std::shared_ptr<Runnable> bound = bind_tools({std::move(tool)}, Json{{"tool_choice", name}});
  return std::make_shared<chat_model_detail::StructuredOutputRunnable>(
      std::move(bound), std::move(name), include_raw);
}

RunnableBinding::RunnableBinding(std::shared_ptr<Runnable> inner, Json kwargs)
    : inner_(std::move(inner)), kwargs_(kwargs.is_object() ? std::move(kwargs) : Json::object()) {}

// Values are replaced whole by name, not merged inside: bound {"temperature": 0, "stop": "x"} and
// a call's {"temperature": 1} give {"temperature": 1, "stop": "x"}. With nested bindings the outer
// one wins, since its result is the inner one's call arguments.
Json RunnableBinding::merged(Json kwargs) const {
  Json all = kwargs_;
  if (kwargs.is_object()) {
    for (auto& [name, value] : kwargs.items()) {
      all[name] = std::move(value);
    }
  }
  return all;
}

boost::asio::awaitable<RunnableOutput> RunnableBinding::ainvoke(std::vector<BaseMessage> messages,
                                                                Json kwargs) {
  co_return co_await inner_->ainvoke(std::move(messages), merged(std::move(kwargs)));
}

std::unique_ptr<ChunkStream> RunnableBinding::astream(std::vector<BaseMessage> messages,
                                                      Json kwargs) {
  return inner_->astream(std::move(messages), merged(std::move(kwargs)));
}

}  // namespace platform::langchain
