// The shared invoker builder behind `build_lm_invoker`, `build_em_invoker` and
// `build_dm_invoker`.
//
// `build_invoker` turns a model id, credentials and a configuration into an
// invoker of the family's provider table:
//
//   ProviderToInvokerMap<BaseLMInvoker> table = {
//       {ModelProvider::kOpenAI, {"OpenAILMInvoker", &OpenAILMInvoker::from_kwargs}}};
//   auto invoker = build_invoker("openai/gpt-5-nano", Json("sk-..."), {}, table);
//
// It routes the model id's path and name into named arguments by provider
// ("base_url", "azure_endpoint", "model_class_path", "model_name",
// "azure_deployment", "model_id"), logs the configuration, and only then adds
// the credential entries, so credentials never reach the log. The logged
// configuration also leaves out, at any depth, every entry whose name denotes
// a key, secret, token, password, passphrase, credential, authorization,
// cookie or headers (plurals and "pwd" too; token counts such as "max_tokens"
// stay), and "client_config", "connection_config" and Portkey's "config":
// callers do put secrets in the configuration, however often they are told
// not to. Texts holding a
// URL are logged without user information, query or fragment.
//
// Credentials are JSON: null (none: the invoker falls back to its provider's
// environment variable), a text or an object. Secret texts reach the factory as
// `morv_core::SecretString` objects in the `Kwargs` ("api_key",
// "jwe_secret_or_config", "access_key_id", "secret_access_key",
// "portkey_api_key", "provider_api_key"); the factories read such an entry
// with `internal::secret_text_kwarg`, whether it holds a `SecretString` or a
// plain JSON text.
//
// The caller's configuration is never changed. Factories construct from named
// arguments only and reject names they do not take with TypeError (see
// `morv_core::from_kwargs`); their errors reach the caller unchanged.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_core/static_table.hpp"
#include "morv_inference/schema/model_id.hpp"

namespace morv_inference::utils {

// Names of the constructor arguments that the builder writes.
struct Key {
  static constexpr std::string_view ACCESS_KEY_ID = "access_key_id";
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view AZURE_DEPLOYMENT = "azure_deployment";
  static constexpr std::string_view AZURE_ENDPOINT = "azure_endpoint";
  static constexpr std::string_view BASE_URL = "base_url";
  static constexpr std::string_view CLIENT_CONFIG = "client_config";
  static constexpr std::string_view CONFIG = "config";
  static constexpr std::string_view CREDENTIALS_INFO = "credentials_info";
  static constexpr std::string_view CREDENTIALS_PATH = "credentials_path";
  static constexpr std::string_view CUSTOM_HOST = "custom_host";
  static constexpr std::string_view JWE_SECRET_OR_CONFIG = "jwe_secret_or_config";
  static constexpr std::string_view MODEL_ID = "model_id";
  static constexpr std::string_view MODEL_KWARGS = "model_kwargs";
  static constexpr std::string_view MODEL_NAME = "model_name";
  static constexpr std::string_view MODEL_CLASS_PATH = "model_class_path";
  static constexpr std::string_view PORTKEY_API_KEY = "portkey_api_key";
  static constexpr std::string_view PROVIDER = "provider";
  static constexpr std::string_view PROVIDER_API_KEY = "provider_api_key";
  static constexpr std::string_view SECRET_ACCESS_KEY = "secret_access_key";
};

// Providers whose model-id path always becomes "base_url".
extern const morv_core::StaticTable<std::set<schema::ModelProvider>> PROVIDERS_REQUIRE_BASE_URL;
// Where the model name goes when not under `DEFAULT_MODEL_NAME_KEY`.
extern const morv_core::StaticTable<std::map<schema::ModelProvider, std::string_view>>
    MODEL_NAME_KEY_MAP;
inline constexpr std::string_view DEFAULT_MODEL_NAME_KEY = Key::MODEL_NAME;
// Datasaur API keys start with this; any other Datasaur text is a JWE secret.
inline constexpr std::string_view DATASAUR_API_KEY_PREFIX = "ds-";

// Null, a text, or an object; other JSON kinds are ignored.
using Credentials = morv_core::Json;

// One row of a family's table: the class name (for the log) and its factory.
template <typename Invoker>
struct InvokerClass {
  std::string name;
  std::function<std::shared_ptr<Invoker>(const morv_core::Kwargs&)> create;
};

// Provider to invoker class, in the table's order (the order of the
// invalid-provider message).
template <typename Invoker>
using ProviderToInvokerMap = std::vector<std::pair<schema::ModelProvider, InvokerClass<Invoker>>>;

namespace build_invoker_detail {

struct ProviderClassName {
  schema::ModelProvider provider;
  std::string_view class_name;
};

struct PreparedBuild {
  std::size_t row;
  morv_core::Kwargs kwargs;
};

// Everything but the construction: provider check, routing, log, credentials.
PreparedBuild prepare(const schema::ModelId& model_id, const Credentials& credentials,
                      const morv_core::Kwargs& config, std::span<const ProviderClassName> table);

}  // namespace build_invoker_detail

template <typename Invoker>
std::shared_ptr<Invoker> build_invoker(
    const schema::ModelId& model_id, const Credentials& credentials,
    const morv_core::Kwargs& config, const ProviderToInvokerMap<Invoker>& provider_to_invoker_map) {
  std::vector<build_invoker_detail::ProviderClassName> table;
  table.reserve(provider_to_invoker_map.size());
  for (const auto& [provider, invoker_class] : provider_to_invoker_map) {
    table.push_back({provider, invoker_class.name});
  }
  auto prepared = build_invoker_detail::prepare(model_id, credentials, config, table);
  return provider_to_invoker_map[prepared.row].second.create(prepared.kwargs);
}

// Parses `model_id` first (its ValueError reaches the caller unchanged).
template <typename Invoker>
std::shared_ptr<Invoker> build_invoker(
    std::string_view model_id, const Credentials& credentials, const morv_core::Kwargs& config,
    const ProviderToInvokerMap<Invoker>& provider_to_invoker_map) {
  return build_invoker(schema::ModelId::from_string(model_id), credentials, config,
                       provider_to_invoker_map);
}

// The configuration as the builder logs it: secrets left out at any depth.
std::string loggable_config_repr(const morv_core::Kwargs& config);

// True for argument names that may carry a secret (see the header comment).
bool is_secret_config_key(std::string_view name);

}  // namespace morv_inference::utils
