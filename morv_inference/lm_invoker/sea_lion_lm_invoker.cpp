/*
 * Adapts SEA-LION arguments to the shared Chat Completions invoker. Keyword arguments pass from
 * from_kwargs to create, then to create_at, which calls prepare and only afterwards constructs and
 * initializes the object. prepare returns the model id and settings but edits the options in
 * place, so it has to run before they are moved into the constructor.
 */
#include "morv_inference/lm_invoker/sea_lion_lm_invoker.hpp"

#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/utils/build_invoker.hpp"

namespace morv_inference::lm_invoker {

std::shared_ptr<SeaLionLMInvoker> SeaLionLMInvoker::create(std::string model_name, SeaLionArgs args,
                                                           LMInvokerOptions options) {
  return create_at(std::string(SEA_LION_URL), std::move(model_name), std::move(args),
                   std::move(options));
}

std::pair<schema::ModelId, OpenAIChatCompletionsArgs> SeaLionLMInvoker::prepare(
    std::string base_url, std::string model_name, SeaLionArgs args, LMInvokerOptions& options) {
  OpenAIChatCompletionsArgs settings;
  settings.api_key = resolve_api_key(args.api_key, "SEA_LION_API_KEY");
  settings.base_url = std::move(base_url);
  settings.model_kwargs = std::move(args.model_kwargs);
  // The options come in by reference so that this write reaches the object create_at builds; a
  // true set by the caller is overwritten.
  options.thinking = false;
  schema::ModelId model_id;
  model_id.provider = schema::ModelProvider::kSeaLion;
  model_id.name = std::move(model_name);
  return {std::move(model_id), std::move(settings)};
}

std::shared_ptr<BaseLMInvoker> SeaLionLMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  constexpr std::string_view kName = "SeaLionLMInvoker";
  // Names are checked before any value is read, with thinking listed apart from the three accepted
  // names.
  check_kwarg_names(kwargs, kName, {"model_name", "api_key", "model_kwargs"}, {"thinking"});
  std::string model_name = model_name_kwarg(kwargs, kName);
  SeaLionArgs args;
  args.api_key = morv_inference::internal::secret_text_kwarg(kwargs, "api_key", kName);
  args.model_kwargs = morv_inference::internal::model_kwargs_kwarg(kwargs, kName);
  return create(std::move(model_name), std::move(args), LMInvokerOptions::from_kwargs(kwargs));
}

const std::set<schema::AttachmentType>& SeaLionLMInvoker::_supported_attachments() const {
  // Static storage keeps the returned reference valid after the call.
  static const std::set<schema::AttachmentType> kNone;
  return kNone;
}

}  // namespace morv_inference::lm_invoker
