/*
 * Turns a model id, credentials and extra configuration into the settings for one invoker, plus
 * the index of the matching row in the caller's provider table. `prepare` drives the work on its
 * own copy of the configuration: it finds the row, files the id's path and name under
 * provider-specific keys, logs the result, and only then adds the credentials. The log text passes
 * through a filter that drops entries with secret-looking names, at the top level and inside
 * nested JSON, and shortens URLs. Later steps write into the same `Kwargs`, so their order
 * matters.
 */
#include "morv_inference/utils/build_invoker.hpp"

#include <algorithm>
#include <limits>
#include <variant>
#include <vector>

#include "morv_core/ascii.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/url_redaction.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/internal/provider_json.hpp"

namespace morv_inference::utils {

// Built on first use, so a table is ready whenever it is read.
namespace {

const std::set<schema::ModelProvider>& providers_require_base_url_table() {
  static const std::set<schema::ModelProvider> table = {schema::ModelProvider::kDatasaur};
  return table;
}

const std::map<schema::ModelProvider, std::string_view>& model_name_key_map_table() {
  static const std::map<schema::ModelProvider, std::string_view> table = {
      {schema::ModelProvider::kAzureOpenAI, Key::AZURE_DEPLOYMENT},
      {schema::ModelProvider::kLiteLLM, Key::MODEL_ID},
  };
  return table;
}

}  // namespace

// `constinit` guarantees these objects are ready before any dynamic initialisation, since they
// hold only a function address. The table behind each is built when its function first runs, so
// static initialisers in other files may read them.
constinit const morv_core::StaticTable<std::set<schema::ModelProvider>> PROVIDERS_REQUIRE_BASE_URL{
    &providers_require_base_url_table};
constinit const morv_core::StaticTable<std::map<schema::ModelProvider, std::string_view>>
    MODEL_NAME_KEY_MAP{&model_name_key_map_table};

namespace {

using morv_core::Json;
using morv_core::Kwargs;
using morv_core::SecretString;
using schema::ModelId;
using schema::ModelProvider;

const morv_core::Logger& logger() {
  static const morv_core::Logger instance =
      morv_core::LoggerManager().get_logger("morv_inference.utils.build_invoker");
  return instance;
}

using morv_inference::internal::key;

// Only strings are wrapped. Null and other JSON values are stored as they are, so a missing
// credential stays recognisable as null.
void set_secret(Kwargs& config, std::string_view name, const Json& value) {
  if (value.is_string()) {
    config.set_object(key(name), SecretString(value.get<std::string>()));
  } else {
    config.set(key(name), value);
  }
}

// Expects a lower-case word. The first list matches endings, so a run-together "apikey" or
// "accesstoken" counts as secret; the second needs the whole word, so "author" does not match
// "auth".
bool is_secret_word(std::string_view word) {
  // Plurals too: "api_keys" holds keys just as "api_key" holds one.
  for (std::string_view suffix : {"key", "keys", "token", "tokens", "secret", "secrets", "password",
                                  "passwords", "passwd", "passwds", "passphrase", "passphrases"}) {
    if (word.ends_with(suffix)) {
      return true;
    }
  }
  for (std::string_view exact : {"credential", "credentials", "authorization", "auth", "headers",
                                 "header", "cookie", "cookies", "pwd", "pass"}) {
    if (word == exact) {
      return true;
    }
  }
  return false;
}

// Words that make "tokens" a count ("max_tokens", "budget_tokens"), which the
// log should keep.
bool is_quantity_word(std::string_view word) {
  for (std::string_view quantity :
       {"max", "min", "num", "budget", "total", "limit", "count", "maximum", "minimum"}) {
    if (word == quantity) {
      return true;
    }
  }
  return false;
}

// A text that carries a URL keeps its scheme, host and path in the log; user
// information and query may hold credentials.
Json loggable_text(const Json& value) {
  const std::string& text = value.get_ref<const std::string&>();
  if (text.find("://") == std::string::npos) {
    return value;
  }
  return morv_core::redact_url(text, std::numeric_limits<std::size_t>::max());
}

// Returns a filtered copy for the log. A member with a secret name disappears together with its
// whole subtree, and the walk goes through arrays as well, so {"a": [{"api_key": "x", "n": 1}]}
// becomes {"a": [{"n": 1}]}.
Json without_secrets(const Json& value) {
  if (value.is_object()) {
    Json kept = Json::object();
    // The names are distinct already: appending skips the object's own search.
    auto& members = kept.get_ref<Json::object_t&>();
    for (const auto& [name, inner] : value.items()) {
      if (!is_secret_config_key(name)) {
        members.emplace_back(name, without_secrets(inner));
      }
    }
    return kept;
  }
  if (value.is_array()) {
    Json kept = Json::array();
    for (const auto& inner : value) {
      kept.push_back(without_secrets(inner));
    }
    return kept;
  }
  if (value.is_string()) {
    return loggable_text(value);
  }
  return value;
}

// A value is either JSON or an arbitrary object. Of the objects, only `SecretString` has a known
// text form, its mask; the rest print as a placeholder.
std::string value_repr(const Kwargs::Value& value) {
  if (const auto* json = std::get_if<Json>(&value)) {
    return morv_core::py_repr(without_secrets(*json));
  }
  const auto& object = std::get<std::any>(value);
  if (const auto* secret = std::any_cast<SecretString>(&object)) {
    return morv_core::py_repr_str(secret->masked());
  }
  return "<object>";
}

void route_path_and_name(const ModelId& model_id, Kwargs& config) {
  const Json path = model_id.path ? Json(*model_id.path) : Json();
  if (model_id.provider == ModelProvider::kAzureOpenAI) {
    config.set(key(Key::AZURE_ENDPOINT), path);
  }
  if (model_id.provider == ModelProvider::kLangChain) {
    config.set(key(Key::MODEL_CLASS_PATH), path);
  }
  const bool has_path = model_id.path && !model_id.path->empty();
  // A provider that requires a base URL gets the key even without a path, then holding null. One
  // with an optional path gets it only for a non-empty path, so a base URL already in the
  // configuration is left alone otherwise.
  if (PROVIDERS_REQUIRE_BASE_URL->contains(model_id.provider) ||
      (schema::PROVIDERS_OPTIONAL_PATH->contains(model_id.provider) && has_path)) {
    config.set(key(Key::BASE_URL), path);
  }
  if (model_id.provider == ModelProvider::kDatasaur) {
    return;  // A Datasaur deployment has no model name.
  }
  auto name_key = MODEL_NAME_KEY_MAP->find(model_id.provider);
  // A missing name is stored as null instead of leaving the key out. Azure OpenAI and LiteLLM use
  // their own key for it; other providers use the default.
  config.set(key(name_key == MODEL_NAME_KEY_MAP.end() ? DEFAULT_MODEL_NAME_KEY : name_key->second),
             model_id.name ? Json(*model_id.name) : Json());
}

void process_str_credentials(const std::string& credentials, ModelProvider provider,
                             Kwargs& config) {
  // One string can mean different things: for Google, a text ending in ".json" is a file path and
  // is stored unwrapped, while another text is an API key. The suffix test is case-sensitive.
  if (provider == ModelProvider::kGoogle && credentials.ends_with(".json")) {
    config.set(key(Key::CREDENTIALS_PATH), credentials);
  } else if (provider == ModelProvider::kDatasaur &&
             !credentials.starts_with(DATASAUR_API_KEY_PREFIX)) {
    config.set_object(key(Key::JWE_SECRET_OR_CONFIG), SecretString(credentials));
  } else {
    config.set_object(key(Key::API_KEY), SecretString(credentials));
  }
}

void process_dict_credentials(const Json& credentials, ModelProvider provider, Kwargs& config) {
  switch (provider) {
    case ModelProvider::kBedrock:
      // Both keys are written in every case, with null for a missing one.
      for (std::string_view name : {Key::ACCESS_KEY_ID, Key::SECRET_ACCESS_KEY}) {
        auto it = credentials.find(key(name));
        set_secret(config, name, it == credentials.end() ? Json() : *it);
      }
      return;
    case ModelProvider::kDatasaur:
      config.set(key(Key::JWE_SECRET_OR_CONFIG), credentials);
      return;
    case ModelProvider::kGoogle:
      config.set(key(Key::CREDENTIALS_INFO), credentials);
      return;
    case ModelProvider::kLangChain: {
      Json merged = Json::object();
      // Credentials are merged over existing model arguments and win on a shared name: {"a": 1,
      // "b": 2} with credentials {"b": 3} gives {"a": 1, "b": 3}. An existing value that is not an
      // object is replaced.
      if (auto existing = config.get_json(Key::MODEL_KWARGS); existing && existing->is_object()) {
        merged = *existing;  // a copy: the caller's inner mapping stays as it was
      }
      for (const auto& [name, value] : credentials.items()) {
        merged[name] = value;
      }
      config.set(key(Key::MODEL_KWARGS), std::move(merged));
      return;
    }
    case ModelProvider::kPortkey:
      // Unlike Bedrock, absent names are skipped, so values already in the configuration stay.
      // This first group is wrapped as secrets; the second is stored as plain JSON.
      for (std::string_view name : {Key::PORTKEY_API_KEY, Key::PROVIDER_API_KEY, Key::API_KEY}) {
        if (auto it = credentials.find(key(name)); it != credentials.end()) {
          set_secret(config, name, *it);
        }
      }
      for (std::string_view name : {Key::PROVIDER, Key::CONFIG, Key::CUSTOM_HOST}) {
        if (auto it = credentials.find(key(name)); it != credentials.end()) {
          config.set(key(name), *it);
        }
      }
      return;
    default:
      return;  // Other providers take no mapping of credentials.
  }
}

// Null credentials, or any other JSON type, leave the configuration unchanged.
void process_credentials(const Credentials& credentials, ModelProvider provider, Kwargs& config) {
  if (credentials.is_string()) {
    process_str_credentials(credentials.get<std::string>(), provider, config);
  } else if (credentials.is_object()) {
    process_dict_credentials(credentials, provider, config);
  }
}

[[noreturn]] void throw_invalid_provider(
    ModelProvider provider, std::span<const build_invoker_detail::ProviderClassName> table) {
  std::string message =
      "Invalid model provider: " + morv_core::py_repr_str(morv_core::to_string(provider)) +
      ".\nValid providers include:\n";
  for (std::size_t i = 0; i < table.size(); ++i) {
    message +=
        (i == 0 ? "- " : "\n- ") + morv_core::py_repr_str(morv_core::to_string(table[i].provider));
  }
  throw morv_core::ValueError(message);
}

}  // namespace

// Splits the lower-cased name into words and tests each, so "API-Key" gives "api" and "key" and is
// secret. The names compared first hold secrets without a telling word, and must match exactly,
// case included.
bool is_secret_config_key(std::string_view name) {
  // Portkey's "config" is a config id or a config's text, which usually
  // holds a provider key.
  if (name == Key::CLIENT_CONFIG || name == "connection_config" || name == "config") {
    return true;
  }
  const std::string text = morv_core::ascii_lower(name);
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // `<=` lets an empty name or a trailing separator yield one last empty word, which matches
  // nothing. The words are views into `text`, so it must outlive them.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("_-. ", start);
    if (end == std::string::npos) {
      end = text.size();
    }
    words.push_back(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  // A quantity word excuses only the exact words "token" and "tokens": "max_tokens" is logged,
  // while "max_tokens_key" is still dropped because of "key".
  const bool counts_tokens = std::any_of(words.begin(), words.end(), is_quantity_word);
  return std::any_of(words.begin(), words.end(), [counts_tokens](std::string_view word) {
    if (counts_tokens && (word == "tokens" || word == "token")) {
      return false;
    }
    return is_secret_word(word);
  });
}

std::string loggable_config_repr(const Kwargs& config) {
  std::string text = "{";
  for (const auto& [name, value] : config.entries()) {
    if (is_secret_config_key(name)) {
      continue;
    }
    // The length, not the loop position, shows whether an entry was written, so skipped secrets
    // leave no stray comma.
    if (text.size() > 1) {
      text += ", ";
    }
    text += morv_core::py_repr_str(name) + ": " + value_repr(value);
  }
  return text + "}";
}

namespace build_invoker_detail {

PreparedBuild prepare(const ModelId& model_id, const Credentials& credentials, const Kwargs& config,
                      std::span<const ProviderClassName> table) {
  Kwargs working = config;
  auto row = std::find_if(table.begin(), table.end(), [&](const ProviderClassName& entry) {
    return entry.provider == model_id.provider;
  });
  // An unknown provider fails here, before anything is routed or logged.
  if (row == table.end()) {
    throw_invalid_provider(model_id.provider, table);
  }

  route_path_and_name(model_id, working);
  // Logging comes before `process_credentials`, so the `credentials` argument is not yet part of
  // the text. Keep this order.
  logger().info("Building " + morv_core::py_repr_str(row->class_name) +
                " with the following config:\n" + loggable_config_repr(working));
  process_credentials(credentials, model_id.provider, working);
  // The index refers to `table` as passed in, so the caller must apply it to rows in the same
  // order.
  return {static_cast<std::size_t>(row - table.begin()), std::move(working)};
}

}  // namespace build_invoker_detail

}  // namespace morv_inference::utils
