/*
 * Adapts Snowflake arguments to the shared Chat Completions invoker. from_kwargs checks and reads
 * keyword arguments, then hands them to create, which resolves the key, fills the settings and
 * model id, and passes the new object through initialized before returning it. The two attachment
 * overrides share one set, so files and URLs cannot drift apart.
 */
#include "morv_inference/lm_invoker/snowflake_lm_invoker.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/utils/build_invoker.hpp"

namespace morv_inference::lm_invoker {

namespace {

const std::set<schema::AttachmentType>& images_only() {
  // Built on the first call and kept for the life of the program, since callers receive a
  // reference to it.
  static const std::set<schema::AttachmentType> kImages = {schema::AttachmentType::kImage};
  return kImages;
}

}  // namespace

std::shared_ptr<SnowflakeLMInvoker> SnowflakeLMInvoker::create(std::string model_name,
                                                               std::string base_url,
                                                               SnowflakeArgs args,
                                                               LMInvokerOptions options) {
  OpenAIChatCompletionsArgs settings;
  settings.api_key = resolve_api_key(args.api_key, "SNOWFLAKE_PAT");
  // Copied, not moved, because the same address is moved into the model id's path below; moving it
  // here would leave that path unspecified.
  settings.base_url = base_url;
  settings.model_kwargs = std::move(args.model_kwargs);
  options.thinking = false;
  // Both transformers are dropped whatever the caller passed, so a direct call to create ends in
  // the same state as one through from_kwargs.
  options.input_transformer.reset();
  options.output_transformer.reset();
  schema::ModelId model_id;
  model_id.provider = schema::ModelProvider::kSnowflake;
  model_id.name = std::move(model_name);
  model_id.path = std::move(base_url);
  return initialized(std::shared_ptr<SnowflakeLMInvoker>(
      new SnowflakeLMInvoker(std::move(model_id), std::move(settings), std::move(options))));
}

std::shared_ptr<BaseLMInvoker> SnowflakeLMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  constexpr std::string_view kName = "SnowflakeLMInvoker";
  // This runs before the reads below, so names are examined before values.
  check_kwarg_names(kwargs, kName, {"model_name", "base_url", "api_key", "model_kwargs"},
                    {"thinking", "input_transformer", "output_transformer"});
  std::string model_name = model_name_kwarg(kwargs, kName);
  std::string base_url = morv_inference::internal::required_text_kwarg(kwargs, "base_url", kName);
  SnowflakeArgs args;
  args.api_key = morv_inference::internal::secret_text_kwarg(kwargs, "api_key", kName);
  args.model_kwargs = morv_inference::internal::model_kwargs_kwarg(kwargs, kName);
  return create(std::move(model_name), std::move(base_url), std::move(args),
                LMInvokerOptions::from_kwargs(kwargs));
}

const std::set<schema::AttachmentType>& SnowflakeLMInvoker::_supported_attachments() const {
  return images_only();
}

const std::set<schema::AttachmentType>& SnowflakeLMInvoker::_supported_url_attachments() const {
  return images_only();
}

}  // namespace morv_inference::lm_invoker
