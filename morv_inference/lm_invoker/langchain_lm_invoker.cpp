/*
 * Puts a LangChain chat model behind the invoker interface. `create` takes a ready model or loads
 * one by class path, and `from_kwargs` only gathers arguments for it. The invoker then holds two
 * pointers: `plain_model_`, the model as given, and `model_`, which `_build_config` derives from
 * it with tools or a schema bound. `_invoke` runs `model_`, so `_build_config` must have run
 * before the first call and again after tools or schema change. Message formatting and output
 * reading are left to the helpers in `internal::langchain`.
 */
#include "morv_inference/lm_invoker/langchain_lm_invoker.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/lm_invoker/internal/invoke_pipeline.hpp"
#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"
#include "morv_inference/lm_invoker/internal/langchain/output.hpp"
#include "morv_inference/lm_invoker/internal/langchain/request.hpp"
#include "morv_inference/lm_invoker/internal/langchain/stream.hpp"
#include "morv_inference/lm_invoker/wire/langchain.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/utils/langchain.hpp"
#include "platform/langchain/chat_model.hpp"

namespace morv_inference::lm_invoker {

namespace langchain_invoker_detail {

using morv_core::Json;
namespace lc = platform::langchain;

constexpr std::string_view kLangChainClass = "LangChainLMInvoker";

// An absent argument becomes an empty string, which `create` reads as not given.
std::string optional_text(const morv_core::Kwargs& kwargs, std::string_view name) {
  return morv_inference::internal::text_kwarg(kwargs, name, kLangChainClass).value_or("");
}

// The model's constructor may take typed objects, so a `Kwargs` given is
// kept whole; a JSON value is read as every other class reads it.
morv_core::Kwargs model_kwargs_of(const morv_core::Kwargs& kwargs) {
  if (const auto* typed = kwargs.get_object<morv_core::Kwargs>("model_kwargs")) {
    return *typed;
  }
  return morv_core::Kwargs::from_json(
      morv_inference::internal::model_kwargs_kwarg(kwargs, kLangChainClass));
}

// A missing entry and an explicit JSON null both mean no model, which sends `create` on to the
// class path and name.
std::shared_ptr<lc::BaseChatModel> model_of(const morv_core::Kwargs& kwargs) {
  if (!kwargs.contains("model")) {
    return nullptr;
  }
  // The kind of entry is asked first because a model is normally held as an object, which is not
  // to be read as JSON.
  if (kwargs.is_json("model") && kwargs.json("model").is_null()) {
    return nullptr;
  }
  return kwargs.object<std::shared_ptr<lc::BaseChatModel>>("model");
}

// The application's registered class, told that only the library retries
// and how long a call may take.
std::shared_ptr<lc::BaseChatModel> load_chat_model(LangChainInvokerArgs args,
                                                   const morv_core::RetryConfig& retry_config) {
  // Only the kwargs are moved out of `args`; the class path and name are still needed for loading
  // and for the error text.
  morv_core::Kwargs model_kwargs = std::move(args.model_kwargs);
  // Both settings go on top of the caller's own model kwargs. Without a configured timeout the
  // entry is still set, as null.
  model_kwargs.set(std::string(wire::langchain::Key::TIMEOUT),
                   retry_config.timeout ? Json(*retry_config.timeout) : Json());
  model_kwargs.set(std::string(wire::langchain::Key::MAX_RETRIES), INVOKER_PROPAGATED_MAX_RETRIES);
  // The cast yields null when the loaded object is some other kind of class, which is reported as
  // a type error here instead of failing on first use.
  auto model = std::dynamic_pointer_cast<lc::BaseChatModel>(
      utils::load_langchain_model(args.model_class_path, args.model_name, model_kwargs));
  if (!model) {
    throw morv_core::TypeError("The class " + morv_core::py_repr_str(args.model_class_path) +
                               " is not a chat model.");
  }
  return model;
}

}  // namespace langchain_invoker_detail

using morv_core::Json;
namespace lc_platform = platform::langchain;
namespace lc_translator = internal::langchain;

std::shared_ptr<LangChainLMInvoker> LangChainLMInvoker::create(LangChainInvokerArgs args,
                                                               LMInvokerOptions options) {
  // A ready model is enough by itself, and a class path or name beside it is then ignored. Without
  // one both strings are needed: a path with an empty name throws.
  if (!args.model && (args.model_class_path.empty() || args.model_name.empty())) {
    throw morv_core::ValueError(
        "Either `model` or `model_class_path` with `model_name` must be provided.");
  }
  // Settled before loading, because the model's timeout comes from it, and written back so that
  // the base class works with the same values.
  morv_core::RetryConfig retry_config = _build_retry_config(options.retry_config);
  options.retry_config = retry_config;

  // Only one branch is evaluated, so `args` is moved from once: either its model or the whole of
  // it.
  std::shared_ptr<lc_platform::BaseChatModel> plain_model =
      args.model ? std::move(args.model)
                 : langchain_invoker_detail::load_chat_model(std::move(args), retry_config);
  // Reads from the model, so it has to come before the pointer is moved into the constructor
  // below.
  const Json data = utils::parse_model_data(*plain_model);
  const Json& name = data["name"];
  // A name that is not a string is kept in its JSON form, so null becomes the text "null". The
  // path has no such fallback and must be a string, otherwise `get` throws.
  schema::ModelId model_id{schema::ModelProvider::kLangChain,
                           name.is_string() ? name.get<std::string>() : name.dump(),
                           data["path"].get<std::string>()};
  return initialized(std::shared_ptr<LangChainLMInvoker>(
      new LangChainLMInvoker(std::move(model_id), std::move(plain_model), std::move(options))));
}

// Reads this class's four arguments and leaves the others to `LMInvokerOptions`. The rule that a
// model or a path with a name is needed is not checked here but in `create`, so both ways in share
// it.
std::shared_ptr<BaseLMInvoker> LangChainLMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  internal::check_invoker_kwargs(kwargs, "LangChainLMInvoker",
                                 {"model", "model_class_path", "model_name", "model_kwargs"});
  LangChainInvokerArgs args;
  args.model = langchain_invoker_detail::model_of(kwargs);
  args.model_class_path = langchain_invoker_detail::optional_text(kwargs, "model_class_path");
  args.model_name = langchain_invoker_detail::optional_text(kwargs, "model_name");
  args.model_kwargs = langchain_invoker_detail::model_kwargs_of(kwargs);
  return create(std::move(args), LMInvokerOptions::from_kwargs(kwargs));
}

LangChainLMInvoker::LangChainLMInvoker(schema::ModelId model_id,
                                       std::shared_ptr<lc_platform::BaseChatModel> plain_model,
                                       LMInvokerOptions options)
    : BaseLMInvoker(std::move(model_id), std::move(options)),
      plain_model_(std::move(plain_model)) {}

// The copy points to the same chat model as the original. Reconfiguring one of them assigns only
// its own `model_`, so the other keeps its tools and schema.
std::shared_ptr<BaseLMInvoker> LangChainLMInvoker::_clone_object() const {
  return std::shared_ptr<LangChainLMInvoker>(new LangChainLMInvoker(*this));
}

const std::set<schema::AttachmentType>& LangChainLMInvoker::_supported_attachments() const {
  // Built on first use and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::set<schema::AttachmentType> kSupported = {schema::AttachmentType::kImage};
  return kSupported;
}

// Everything is computed before anything is assigned, so a conflict or a
// failing `bind_tools` leaves the invoker as it was.
void LangChainLMInvoker::_build_config() {
  // An empty mapping is no schema, as for the pipeline, which streams then.
  const bool has_schema = internal::streaming_prevented(response_schema_);
  // Tools and a schema would each need their own wrapper around the plain model, and only one is
  // chosen below. The flag also guards the dereference of `response_schema_` further down.
  if (has_schema && !tools_.empty()) {
    throw morv_core::ValueError("The `response_schema` parameter is not compatible with `tools`.");
  }
  std::vector<lc_platform::Tool> tools;
  tools.reserve(tools_.size());
  for (const morv_core::Tool& tool : tools_) {
    tools.push_back(lc_translator::format_tool(tool));
  }
  std::shared_ptr<lc_platform::Runnable> model;
  // Each branch starts from `plain_model_`, never from the current `model_`, so bindings do not
  // pile up: after tools A are replaced by tools B, the new model knows only B. With neither tools
  // nor schema the plain model itself is used.
  if (!tools.empty()) {
    model = plain_model_->bind_tools(std::move(tools));
  } else if (has_schema) {
    model = plain_model_->with_structured_output(
        lc_translator::structured_output_schema(*response_schema_), true);
  } else {
    model = plain_model_;
  }
  // Stays empty because tools and schema are part of the bound model and need no entry in the
  // request configuration. These two assignments come last, after every step that may throw.
  builtin_config_ = Json::object();
  model_ = std::move(model);
}

boost::asio::awaitable<schema::LMOutput> LangChainLMInvoker::_invoke(
    Json messages, const Json& config, OutputTransformerChain* streamer, bool stream) {
  // Taken before the first suspension: a change of tools during the call
  // does not reach it.
  std::shared_ptr<lc_platform::Runnable> model = model_;
  std::vector<lc_platform::BaseMessage> lc_messages = lc_platform::messages_from_json(messages);
  // A configuration that is not an object, such as null, counts as no extra arguments.
  Json kwargs = config.is_object() ? config : Json::object();
  // Both conditions are needed: a stream requested without a streamer has nowhere to send its
  // events and is run as a whole call.
  if (stream && streamer != nullptr) {
    lc_platform::AIMessage message = co_await lc_translator::invoke_streaming(
        std::move(model), std::move(lc_messages), std::move(kwargs), *streamer);
    co_return lc_translator::process_output(message, *this);
  }
  // The local pointer keeps the model alive across the suspension, even if `_build_config`
  // replaces `model_` in the meantime.
  lc_platform::RunnableOutput answer =
      co_await model->ainvoke(std::move(lc_messages), std::move(kwargs));
  co_return lc_translator::process_output(answer, *this);
}

// The helper walks the messages and calls back for single contents, so the parts come from this
// invoker's own `_parse_content`.
Json LangChainLMInvoker::_format_messages(const std::vector<Message>& messages) const {
  return lc_translator::format_messages(
      messages, [this](const schema::MessageContent& content) { return _parse_content(content); });
}

Json LangChainLMInvoker::_parse_attachment(const schema::attachment::Attachment& content) const {
  return lc_translator::attachment_part(content);
}

Json LangChainLMInvoker::_parse_tool_call(const schema::ToolCall& content) const {
  return lc_translator::tool_call_part(content);
}

Json LangChainLMInvoker::_parse_tool_result(const schema::ToolResult& content) const {
  return lc_translator::tool_message(content);
}

// The second argument is ignored: a text gives the same part whatever is passed with it.
Json LangChainLMInvoker::_parse_text(const std::string& content, const Json&) const {
  return lc_translator::text_part(content);
}

}  // namespace morv_inference::lm_invoker
