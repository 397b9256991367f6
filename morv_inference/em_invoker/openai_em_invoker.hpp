// The embedding invoker for the OpenAI Embeddings API, and for any endpoint
// that serves it under another base URL (a self-hosted embedding server).
//
//   OpenAIEMInvokerArgs args;
//   args.api_key = morv_core::SecretString("sk-...");   // none: OPENAI_API_KEY
//   auto invoker = OpenAIEMInvoker::create("text-embedding-3-small", std::move(args));
//   Vector vector = co_await invoker->invoke_one("hello");
//   co_await invoker->release_resources();   // closes a persistent client
//
// Text only. The whole list travels in one request; without an
// "encoding_format" hyperparameter the answer comes as base64 float32 and is
// decoded without number parsing. The client follows the `ClientConfig`: a new
// client per provider call (closed on every path), one kept from construction
// until `release_resources`, or one shared through a `ClientManager`. Its
// timeout is the retry policy's; it never retries itself.
//
// Throws: from `create`, the base's argument errors and, with a persistent
// configuration, the client's own errors (no key found); from a call, the
// base's translated errors (a hyperparameter "input" or "model" is a
// TypeError inside the retry, before anything is sent).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/em_invoker/provider_em_invoker.hpp"
#include "platform/openai/client.hpp"

namespace morv_inference::em_invoker {

struct OpenAIEMInvokerArgs {
  // None: the client reads OPENAI_API_KEY. An empty key sends no
  // Authorization header (a local server that needs none).
  std::optional<morv_core::SecretString> api_key = {};
  std::optional<std::string> base_url = {};  // none: the OpenAI service
  // Further client keywords ("organization", "project", "default_headers").
  morv_core::Json model_kwargs = morv_core::Json::object();
  // The "http_client" of the model keyword arguments: replaces the client
  // configuration's and stays the caller's to close.
  std::shared_ptr<platform::http::HttpClient> http_client = {};
};

class OpenAIEMInvoker : public ProviderEMInvoker<platform::openai::AsyncOpenAI> {
 public:
  static std::shared_ptr<OpenAIEMInvoker> create(std::string model_name,
                                                 OpenAIEMInvokerArgs args = {},
                                                 EMInvokerOptions options = {});
  // The builder's form: "model_name", "api_key", "base_url", "model_kwargs"
  // and the base's option names; TypeError for any other.
  static std::shared_ptr<OpenAIEMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "OpenAIEMInvoker"; }

  // "base_url", "timeout", "max_retries" and the model keyword arguments the
  // client is built with; the key is kept apart, never in a mapping.
  const morv_core::Json& client_kwargs() const noexcept { return client_kwargs_; }

 protected:
  OpenAIEMInvoker(schema::ModelId model_id, OpenAIEMInvokerArgs args, EMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<platform::openai::AsyncOpenAI> create_provider_client() override;

  boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content,
      const morv_core::Json& hyperparameters) override;

 private:
  OpenAIEMInvokerArgs args_;
  morv_core::Json client_kwargs_ = morv_core::Json::object();
};

}  // namespace morv_inference::em_invoker
