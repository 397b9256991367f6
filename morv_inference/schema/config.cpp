/*
 * Validates the configuration records and converts them to and from JSON. Each `from_json` checks
 * the shape of its input and fills in defaults, then goes through the record's `create`, where the
 * rules on values live, so both entry points enforce the same limits. `ClientConfig` takes one
 * step more: its JSON becomes named arguments for `from_kwargs`, which sorts them by name and type
 * before `create` checks them together. A new value rule belongs in `create`, or JSON input and
 * direct callers will differ.
 */
#include "morv_inference/schema/config.hpp"

#include <utility>

#include "morv_core/python_repr.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;

template <morv_core::StringEnum E>
E parse_member(const Json& value, std::string_view record, std::string_view field) {
  // A value that is not a string and a string that names no member both fall through to the same
  // error, which lists the accepted texts.
  if (value.is_string()) {
    if (auto member = morv_core::try_parse_enum<E>(value.get_ref<const std::string&>())) {
      return *member;
    }
  }
  std::string expected;
  for (const auto& entry : morv_core::EnumTraits<E>::entries) {
    // The separator is empty for the first entry, so values x and y give "'x' or 'y'".
    expected += expected.empty() ? "" : " or ";
    expected += morv_core::py_repr_str(entry.value);
  }
  throw ValidationError(record, field, "input should be " + expected);
}

// Returns the value it checked so that it can sit inside an aggregate initializer: 1 passes
// through, 0 throws before the record exists.
std::int64_t at_least_one(std::int64_t value, std::string_view record, std::string_view field) {
  if (value < 1) {
    throw ValidationError(record, field, "input should be greater than or equal to 1");
  }
  return value;
}

// Checks that the values are strings and copies them untrimmed; `PromptSelectionConfig::create`
// does the trimming. `field` names the mapping in the error, not the key that failed.
std::map<std::string, PromptBuilderName> string_map(const Json& data, std::string_view field) {
  std::map<std::string, PromptBuilderName> names;
  for (const auto& [key, value] : data.items()) {
    if (!value.is_string()) {
      throw ValidationError("PromptSelectionConfig", field, "input should be a valid string");
    }
    names[key] = value.get<std::string>();
  }
  return names;
}

}  // namespace

// ClientConfig ---------------------------------------------------------------

ClientConfig::ClientConfig(ClientLifecycle lifecycle, HttpClientPtr http_client, ManagerPtr manager)
    : lifecycle_(lifecycle), http_client_(std::move(http_client)), manager_(std::move(manager)) {}

std::shared_ptr<const ClientConfig> ClientConfig::create(ClientLifecycle lifecycle,
                                                         HttpClientPtr http_client,
                                                         ManagerPtr manager) {
  // The constructor is private, so `std::make_shared` could not call it; `new` inside a member
  // can.
  std::shared_ptr<const ClientConfig> config(
      new ClientConfig(lifecycle, std::move(http_client), std::move(manager)));
  // Runs before the pointer is handed out. If it throws, `config` releases the half-accepted
  // object and its references to the client and manager.
  config->validate_ephemeral_ownership();
  return config;
}

void ClientConfig::validate_ephemeral_ownership() const {
  // One injected object is enough to fail under the ephemeral lifecycle. A persistent config may
  // hold both, one or neither.
  if (lifecycle_ == ClientLifecycle::kEphemeral && (http_client_ || manager_)) {
    throw ValidationError("ClientConfig", kOwnershipMessage);
  }
}

std::shared_ptr<const ClientConfig> ClientConfig::from_kwargs(const morv_core::Kwargs& kwargs) {
  ClientLifecycle lifecycle = ClientLifecycle::kEphemeral;
  HttpClientPtr http_client;
  ManagerPtr manager;
  for (const auto& [name, value] : kwargs.entries()) {
    // The branches below rely on each argument being either JSON or a typed object: when `object`
    // is null, `json` is dereferenced without a further test.
    const Json* json = std::get_if<Json>(&value);
    const std::any* object = std::get_if<std::any>(&value);
    if (name == "lifecycle") {
      if (object != nullptr) {
        // The pointer form of `any_cast` returns null on a type mismatch instead of throwing,
        // which lets the error name the field.
        const auto* member = std::any_cast<ClientLifecycle>(object);
        if (member == nullptr) {
          throw ValidationError("ClientConfig", name, "input should be a ClientLifecycle");
        }
        lifecycle = *member;
      } else {
        lifecycle = parse_member<ClientLifecycle>(*json, "ClientConfig", name);
      }
    } else if (name == "http_client") {
      if (object != nullptr) {
        // The match is on the exact type: a `shared_ptr` to a derived client must be converted to
        // `HttpClientPtr` before it is put in the `std::any`. An empty `HttpClientPtr` matches and
        // means no client.
        const auto* client = std::any_cast<HttpClientPtr>(object);
        if (client == nullptr) {
          throw ValidationError("ClientConfig", name, "input should be an HTTP client");
        }
        http_client = *client;
      } else if (!json->is_null()) {
        throw ValidationError("ClientConfig", name, "input should be an HTTP client");
      }
    } else if (name == "manager") {
      if (object != nullptr) {
        // As with the client, the stored type must be exactly `ManagerPtr`.
        const auto* held = std::any_cast<ManagerPtr>(object);
        if (held == nullptr) {
          throw ValidationError("ClientConfig", name,
                                "input should be an instance of ClientManager");
        }
        manager = *held;
      } else if (!json->is_null()) {
        throw ValidationError("ClientConfig", name, "input should be an instance of ClientManager");
      }
    } else {
      throw ValidationError("ClientConfig", name, "extra inputs are not permitted");
    }
  }
  // The ownership rule spans several arguments, so it is checked after the loop; `http_client` may
  // therefore come before `lifecycle`.
  return create(lifecycle, std::move(http_client), std::move(manager));
}

std::shared_ptr<const ClientConfig> ClientConfig::from_json(const Json& data) {
  FieldReader(data, "ClientConfig");  // a mapping, or a ValidationError
  return from_kwargs(morv_core::Kwargs::from_json(data));
}

Json ClientConfig::to_json() const {
  Json data = Json::object();
  data["lifecycle"] = std::string(morv_core::to_string(lifecycle_));
  // The placeholder shows that an object is present without exposing it. Since it is a string and
  // not null, `from_json` refuses such a dump, while a dump with both fields null can be read
  // back.
  data["http_client"] = http_client_ ? Json("<object>") : Json();
  data["manager"] = manager_ ? Json("<object>") : Json();
  return data;
}

std::string ClientConfig::repr() const {
  return "ClientConfig(lifecycle=" + morv_core::py_repr(lifecycle_) +
         ", http_client=" + (http_client_ ? "<object>" : "None") +
         ", manager=" + (manager_ ? "<object>" : "None") + ")";
}

// ThinkingConfig -------------------------------------------------------------

ThinkingConfig ThinkingConfig::create(bool enabled, std::optional<std::string> effort,
                                      Json kwargs) {
  // No effort is valid, but an empty text is not. Whitespace is not trimmed here, so " " passes.
  if (effort && effort->empty()) {
    throw ValidationError("ThinkingConfig", "effort", "string should have at least 1 character");
  }
  if (!kwargs.is_object()) {
    throw ValidationError("ThinkingConfig", "kwargs", "input should be a valid dictionary");
  }
  return ThinkingConfig{enabled, std::move(effort), std::move(kwargs)};
}

ThinkingConfig ThinkingConfig::from_json(const Json& data) {
  FieldReader reader(data, "ThinkingConfig");
  // Comes before the fields are read, so a misspelled key is reported rather than silently
  // replaced by a default.
  reject_extra_keys(data, "ThinkingConfig", {"enabled", "effort", "kwargs"});
  return create(reader.boolean("enabled", true), reader.optional_string("effort"),
                reader.mapping("kwargs"));
}

Json ThinkingConfig::to_json() const {
  Json data = Json::object();
  data["enabled"] = enabled;
  data["effort"] = effort ? Json(*effort) : Json();
  data["kwargs"] = kwargs;
  return data;
}

// TruncationConfig -----------------------------------------------------------

TruncationConfig TruncationConfig::create(std::int64_t max_length,
                                          std::optional<TruncateSide> truncate_side) {
  return TruncationConfig{at_least_one(max_length, "TruncationConfig", "max_length"),
                          truncate_side};
}

TruncationConfig TruncationConfig::from_json(const Json& data) {
  FieldReader reader(data, "TruncationConfig");
  // The length has no default in JSON, so its absence is reported before the other field is looked
  // at.
  if (!reader.has("max_length")) {
    reader.fail("max_length", "field required");
  }
  // Three cases are kept apart: a missing key leaves `kRight`, an explicit null gives no side, and
  // a text must name a member.
  std::optional<TruncateSide> side = TruncateSide::kRight;
  if (const Json* value = reader.find("truncate_side")) {
    side = value->is_null() ? std::nullopt
                            : std::optional(parse_member<TruncateSide>(*value, "TruncationConfig",
                                                                       "truncate_side"));
  }
  return create(reader.integer("max_length"), side);
}

Json TruncationConfig::to_json() const {
  Json data = Json::object();
  data["max_length"] = max_length;
  // An unset side is written as null rather than left out; a missing key would be read back as
  // `kRight`.
  data["truncate_side"] =
      truncate_side ? Json(std::string(morv_core::to_string(*truncate_side))) : Json();
  return data;
}

// AutoUploadConfig -----------------------------------------------------------

AutoUploadConfig AutoUploadConfig::create(bool enabled, std::int64_t max_concurrency) {
  // The bound of at least 1 applies even when `enabled` is false.
  return AutoUploadConfig{enabled,
                          at_least_one(max_concurrency, "AutoUploadConfig", "max_concurrency")};
}

AutoUploadConfig AutoUploadConfig::from_json(const Json& data) {
  FieldReader reader(data, "AutoUploadConfig");
  return create(reader.boolean("enabled", true), reader.integer("max_concurrency", 8));
}

Json AutoUploadConfig::to_json() const {
  return Json{{"enabled", enabled}, {"max_concurrency", max_concurrency}};
}

// PromptSelectionConfig ------------------------------------------------------

PromptBuilderName validate_prompt_builder_name(std::string_view name, std::string_view record,
                                               std::string_view field) {
  constexpr std::string_view kWhitespace = " \t\n\r\f\v";
  const auto first = name.find_first_not_of(kWhitespace);
  // Covers both an empty name and one made of whitespace alone. Past this point a non-blank
  // character exists, so the search from the end must find one too.
  if (first == std::string_view::npos) {
    throw ValidationError(record, field, "string should have at least 1 character");
  }
  const auto last = name.find_last_not_of(kWhitespace);
  // For "  chat ", `first` is 2 and `last` is 5, so 4 characters from index 2 give "chat".
  // Whitespace inside the name stays.
  return PromptBuilderName(name.substr(first, last - first + 1));
}

PromptSelectionConfig PromptSelectionConfig::create(
    std::map<std::string, std::string> model_id_prompt_names,
    std::map<ModelProvider, std::string> provider_prompt_names,
    std::optional<std::string> default_prompt_name) {
  constexpr std::string_view kRecord = "PromptSelectionConfig";
  PromptSelectionConfig config;
  // The names are trimmed but the model ids are not: a key with a stray space stays a different
  // key.
  for (auto& [model_id, name] : model_id_prompt_names) {
    config.model_id_prompt_names[model_id] =
        validate_prompt_builder_name(name, kRecord, "model_id_prompt_names");
  }
  for (auto& [provider, name] : provider_prompt_names) {
    config.provider_prompt_names[provider] =
        validate_prompt_builder_name(name, kRecord, "provider_prompt_names");
  }
  // An absent default is allowed; a blank one throws like any other blank name.
  if (default_prompt_name) {
    config.default_prompt_name =
        validate_prompt_builder_name(*default_prompt_name, kRecord, "default_prompt_name");
  }
  return config;
}

PromptSelectionConfig PromptSelectionConfig::from_json(const Json& data) {
  FieldReader reader(data, "PromptSelectionConfig");
  std::map<ModelProvider, std::string> by_provider;
  for (const auto& [key, name] :
       string_map(reader.mapping("provider_prompt_names"), "provider_prompt_names")) {
    // JSON keys are plain texts, so each must be turned into an enum member; the first unknown one
    // ends the read with its text quoted in the error.
    auto provider = morv_core::try_parse_enum<ModelProvider>(key);
    if (!provider) {
      reader.fail("provider_prompt_names",
                  "input should be a ModelProvider value, got " + morv_core::py_repr_str(key));
    }
    by_provider[*provider] = name;
  }
  return create(string_map(reader.mapping("model_id_prompt_names"), "model_id_prompt_names"),
                std::move(by_provider), reader.optional_string("default_prompt_name"));
}

Json PromptSelectionConfig::to_json() const {
  Json by_provider = Json::object();
  for (const auto& [provider, name] : provider_prompt_names) {
    // Keys are written as the enum's text, the form that `from_json` parses back.
    by_provider[std::string(morv_core::to_string(provider))] = name;
  }
  Json by_model_id = Json::object();
  for (const auto& [model_id, name] : model_id_prompt_names) {
    by_model_id[model_id] = name;
  }
  Json data = Json::object();
  data["model_id_prompt_names"] = std::move(by_model_id);
  data["provider_prompt_names"] = std::move(by_provider);
  data["default_prompt_name"] = default_prompt_name ? Json(*default_prompt_name) : Json();
  return data;
}

}  // namespace morv_inference::schema
