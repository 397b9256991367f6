// [BETA] A decision model invoker to interact with OpenRouter API.
//
//   auto invoker = OpenRouterDMInvoker::create("zududore/jev-1.13",
//                                              {.provider = "zududore"});  // OPENROUTER_API_KEY
//   DMOutput output = co_await invoker->invoke(state, questions);
//
// The ZuduDore decision models reached through OpenRouter: the same System
// One request, questions, answers, usage, metadata and client lifecycle as
// `ZuduDoreDMInvoker`, with an OpenRouter key, OpenRouter's API root, and
// every request option carried in the request's `extra_body` (null when there
// is none), never as an argument of its own. `provider` is the routing
// preference: a name or a list of names becomes {"order": [...]}, a mapping
// passes unchanged; it sits in the built-in configuration under "provider",
// which a call's own "provider" replaces (with the overlap warning).
//
// Throws: from `create`, "If `api_key` is not provided, the
// `OPENROUTER_API_KEY` environment variable must be set." before anything
// else, and the base's argument errors; from a call, the base's errors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/dm_invoker/zududore_dm_invoker.hpp"

namespace morv_inference::dm_invoker {

inline constexpr std::string_view OPENROUTER_API_KEY_ENV_VAR = "OPENROUTER_API_KEY";
inline constexpr std::string_view ZUDUDORE_OPENROUTER_BASE_URL = "https://openrouter.ai/api";

struct OpenRouterDMInvokerArgs {
  std::optional<std::string> api_key;  // none or empty: OPENROUTER_API_KEY
  // A name, a list of names, a mapping, or null for no routing preference.
  morv_core::Json provider;
  morv_core::Json model_kwargs = morv_core::Json::object();
  std::shared_ptr<platform::http::HttpClient> http_client;
};

class OpenRouterDMInvoker : public ZuduDoreDMInvoker {
 public:
  static std::shared_ptr<OpenRouterDMInvoker> create(std::string model_name,
                                                     OpenRouterDMInvokerArgs args = {},
                                                     DMInvokerOptions options = {});
  // The builder's form: "model_name", "api_key", "provider", "model_kwargs"
  // and the base's names; any other name raises TypeError.
  static std::shared_ptr<BaseDMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "OpenRouterDMInvoker"; }

  // The normalised routing preference; null for none.
  const morv_core::Json& provider_config() const noexcept { return provider_config_; }

 protected:
  OpenRouterDMInvoker(schema::ModelId model_id, OpenRouterDMInvokerArgs args,
                      DMInvokerOptions options);
  void _build_config() override;
  boost::asio::awaitable<schema::DMOutput> _invoke(const schema::DMInput& dm_input) override;

 private:
  morv_core::Json provider_config_;
};

}  // namespace morv_inference::dm_invoker
