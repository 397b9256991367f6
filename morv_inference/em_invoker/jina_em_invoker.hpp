// The embedding invoker for Jina AI's embedding models, over its HTTP API.
//
//   JinaEMInvokerArgs args;
//   args.api_key = morv_core::SecretString("jina_...");   // none or empty: JINA_API_KEY
//   args.model_kwargs = {{"task", "retrieval.query"}};
//   auto invoker = JinaEMInvoker::create("jina-clip-v2", args);
//   std::vector<EMContent> inputs = {"Hi there!", image};
//   auto vectors = co_await invoker->invoke_many(inputs);
//
// One request carries the whole list: {"model", "input", hyperparameters...,
// model_kwargs...}, a later member replacing an earlier one of the same name
// in its place. Texts go as {"text": ...}; images, for the models in
// `MULTIMODAL_MODELS` only, as {"image": <data URL>}. `base_url` points the
// client at another endpoint (a local stand-in); the retry policy's time
// limit bounds each request.
//
// Throws from `create`: ValueError "If `api_key` is not provided, the
// `JINA_API_KEY` environment variable must be set.". From a call:
// ValueError "The '<model>' model does not support attachments." before any
// request; `ProviderInternalError` inside the retry for an answer without
// "data" or with an element that holds no vector.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/em_invoker/provider_em_invoker.hpp"
#include "platform/jina/client.hpp"

namespace morv_inference::em_invoker {

// The Jina models whose requests may carry images.
const std::set<std::string, std::less<>>& jina_multimodal_models();

struct JinaEMInvokerArgs {
  std::optional<morv_core::SecretString> api_key = {};
  std::optional<std::string> base_url = {};
  morv_core::Json model_kwargs = morv_core::Json::object();
  // The "http_client" entry of the model keyword arguments: every request
  // goes through it, and it stays the caller's to close. It never enters a
  // request body.
  std::shared_ptr<platform::http::HttpClient> http_client = {};
};

class JinaEMInvoker : public ProviderEMInvoker<platform::jina::Client> {
 public:
  static std::shared_ptr<JinaEMInvoker> create(std::string model_name, JinaEMInvokerArgs args = {},
                                               EMInvokerOptions options = {});
  // "model_name", "api_key", "base_url", "model_kwargs" and the base's option
  // names.
  static std::shared_ptr<JinaEMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "JinaEMInvoker"; }

  bool is_multimodal() const noexcept { return is_multimodal_; }
  const morv_core::Json& model_kwargs() const noexcept { return args_.model_kwargs; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;
  morv_core::Json _parse_text(const std::string& content) const override;

 protected:
  JinaEMInvoker(schema::ModelId model_id, morv_core::SecretString api_key, JinaEMInvokerArgs args,
                EMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<platform::jina::Client> create_provider_client() override;
  boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content,
      const morv_core::Json& hyperparameters) override;

 private:
  morv_core::SecretString api_key_;
  JinaEMInvokerArgs args_;
  bool is_multimodal_ = false;
  platform::jina::ClientOptions client_options_;
};

}  // namespace morv_inference::em_invoker
