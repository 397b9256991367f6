/*
 * Adapts a LangChain embeddings model to the invoker interface. Construction goes through
 * `create`: `from_kwargs` only turns loosely typed arguments into the args struct and options
 * first. `create` settles the retry policy, takes or loads the model, then reads the model id off
 * that object. At call time `_invoke` turns formatted content back into plain strings and awaits
 * the model.
 */
#include "morv_inference/em_invoker/langchain_em_invoker.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"
#include "morv_inference/em_invoker/wire/langchain.hpp"
#include "morv_inference/utils/langchain.hpp"

namespace morv_inference::em_invoker {

namespace {

using morv_core::Json;
using LangChainKey = wire::langchain::Key;

// An empty string counts as absent, so a class path with an empty model name does not pass for a
// pair in `create`.
bool given(const std::optional<std::string>& text) {
  return text && !text->empty();
}

}  // namespace

std::shared_ptr<LangChainEMInvoker> LangChainEMInvoker::create(LangChainEMInvokerArgs args,
                                                               EMInvokerOptions options) {
  // A ready model wins: when one is given, the class path and name are not looked at. Otherwise
  // both must be present, which the dereferences in the loader call below rely on.
  if (!args.model && !(given(args.model_class_path) && given(args.model_name))) {
    throw morv_core::ValueError(
        "Either `model` or `model_class_path` with `model_name` must be provided.");
  }
  // A copy: the caller's mapping is never written into.
  Json model_kwargs = args.model_kwargs.is_object() ? args.model_kwargs : Json::object();
  morv_core::RetryConfig retry = _build_retry_config(options.retry_config);
  // Overwrites a "timeout" the caller put in `model_kwargs`. Without a policy timeout the key is
  // still written, as null. Must come before `retry` is moved back into the options.
  model_kwargs[std::string(LangChainKey::TIMEOUT)] = retry.timeout ? Json(*retry.timeout) : Json();
  model_kwargs[std::string(LangChainKey::MAX_RETRIES)] = INVOKER_PROPAGATED_MAX_RETRIES;
  std::shared_ptr<platform::langchain::Embeddings> model = args.model;
  if (!model) {
    auto loaded = utils::load_langchain_model(*args.model_class_path, *args.model_name,
                                              morv_core::Kwargs::from_json(model_kwargs));
    // The loader can return an object of another type; the cast then gives null, which becomes the
    // TypeError below.
    model = std::dynamic_pointer_cast<platform::langchain::Embeddings>(loaded);
    if (!model) {
      throw morv_core::TypeError("The class registered at '" + *args.model_class_path +
                                 "' is not a LangChain embeddings model.");
    }
  }
  // Read while `model` is still held here, since the pointer is moved into the invoker further
  // down.
  const Json data = utils::parse_model_data(*model);
  schema::ModelId model_id{schema::ModelProvider::kLangChain, data.at("name").get<std::string>(),
                           data.at("path").get<std::string>()};
  options.retry_config = std::move(retry);
  // The constructor is protected, so `std::make_shared` cannot reach it and a plain `new` is used.
  return init(std::shared_ptr<LangChainEMInvoker>(new LangChainEMInvoker(
      std::move(model_id), std::move(model), std::move(model_kwargs), std::move(options))));
}

std::shared_ptr<LangChainEMInvoker> LangChainEMInvoker::from_kwargs(
    const morv_core::Kwargs& kwargs) {
  static const std::vector<std::string_view> names =
      internal::argument_names({"model", "model_class_path", "model_name", "model_kwargs"});
  constexpr std::string_view kClass = "LangChainEMInvoker";
  morv_core::from_kwargs(kwargs, "LangChainEMInvoker.__init__", names);
  LangChainEMInvokerArgs args;
  // Three cases: an embeddings object is taken; an absent or JSON null "model" leaves `args.model`
  // empty, so `create` demands the class path and name; anything else, such as a string, is a
  // TypeError.
  if (const auto* model =
          kwargs.get_object<std::shared_ptr<platform::langchain::Embeddings>>("model")) {
    args.model = *model;
  } else if (kwargs.contains("model") &&
             !(kwargs.is_json("model") && kwargs.json("model").is_null())) {
    throw morv_core::TypeError("LangChainEMInvoker argument 'model' must be an embeddings model");
  }
  args.model_class_path = internal::text_kwarg(kwargs, "model_class_path", kClass);
  args.model_name = internal::text_kwarg(kwargs, "model_name", kClass);
  args.model_kwargs = internal::read_model_kwargs(kwargs, kClass).json;
  return create(std::move(args), EMInvokerOptions::from_kwargs(kwargs));
}

LangChainEMInvoker::LangChainEMInvoker(schema::ModelId model_id,
                                       std::shared_ptr<platform::langchain::Embeddings> model,
                                       Json model_kwargs, EMInvokerOptions options)
    : BaseEMInvoker(std::move(model_id), std::move(options)),
      model_(std::move(model)),
      model_kwargs_(std::move(model_kwargs)) {}

boost::asio::awaitable<std::vector<Vector>> LangChainEMInvoker::_invoke(
    const std::vector<FormattedContent>& content, const Json& hyperparameters) {
  const std::vector<std::string_view> views = internal::texts_of(content, class_name());
  // The views borrow from `content`, while the model's interface takes its strings by value, so
  // they are copied once per attempt.
  std::vector<std::string> texts(views.begin(), views.end());
  co_return co_await model_->aembed_documents(std::move(texts), hyperparameters);
}

}  // namespace morv_inference::em_invoker
