#include "morv_inference/catalog/lm_invoker_catalog.hpp"

#include <cstdlib>
#include <functional>
#include <set>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/retry.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/catalog/internal/builder_arguments.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/prompt_operations/prompt_operations.hpp"
#include "morv_inference/schema/content_policy/content_policy.hpp"

namespace morv_inference::catalog {

namespace {

using morv_core::Json;
using morv_core::Kwargs;

constexpr std::string_view kMissingPrefixWarning =
    "Missing credentials prefix. Starting in v0.7, credentials prefix (e.g. `env:...`) is "
    "required.";

const morv_core::Logger& invoker_catalog_logger() {
  static const morv_core::Logger logger =
      morv_core::LoggerManager().get_logger(std::string(LMInvokerCatalog::kClassName));
  return logger;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// The names of the "${NAME}" placeholders, matched left to right as the
// pattern "\$\{(.*?)\}" matches: the shortest run up to "}" on one line.
ColumnSet placeholder_names(std::string_view text) {
  ColumnSet names;
  std::size_t pos = 0;
  while ((pos = text.find("${", pos)) != std::string_view::npos) {
    const std::size_t close = text.find_first_of("}\n", pos + 2);
    if (close == std::string_view::npos || text[close] == '\n') {
      ++pos;
      continue;
    }
    names.emplace(text.substr(pos + 2, close - pos - 2));
    pos = close + 1;
  }
  return names;
}

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

const Kwargs::Value* registry_entry(const CatalogObjects& objects, std::string_view key) {
  for (const auto& [name, value] : objects.entries()) {
    if (name == key)
      return &value;
  }
  return nullptr;
}

[[noreturn]] void misplaced_object(const ResolvedValue& value, std::string_view where) {
  std::string reference;
  std::function<void(const ResolvedValue&)> first_object = [&](const ResolvedValue& node) {
    if (!reference.empty())
      return;
    if (node.kind == ResolvedValue::Kind::kObject)
      reference = node.reference;
    for (const auto& [key, member] : node.members)
      first_object(member);
    for (const ResolvedValue& item : node.items)
      first_object(item);
  };
  first_object(value);
  throw morv_core::TypeError("The object reference " + morv_core::py_repr_str(reference) +
                             " in config " + std::string(where) +
                             " stands inside a list or mapping, where only JSON values fit; "
                             "refer to the whole entry instead.");
}

Json pure_json(const ResolvedValue& value, std::string_view where) {
  if (!value.is_pure_json())
    misplaced_object(value, where);
  return value.to_json();
}

// The members of a section as named arguments: JSON values, or typed objects
// standing as a whole member.
Kwargs section_kwargs(const ResolvedValue& section, std::string_view key) {
  Kwargs kwargs;
  for (const auto& [name, member] : section.members) {
    if (member.kind == ResolvedValue::Kind::kObject)
      kwargs.set_object(name, member.object);
    else
      kwargs.set(name, pure_json(member, "entry " + morv_core::py_repr_str(key)));
  }
  return kwargs;
}

std::vector<morv_core::ErrorTranslator> error_translators(const ResolvedValue& value) {
  using Translators = std::vector<morv_core::ErrorTranslator>;
  if (value.kind == ResolvedValue::Kind::kObject) {
    if (const auto* list = std::any_cast<Translators>(&value.object))
      return *list;
    if (const auto* one = std::any_cast<morv_core::ErrorTranslator>(&value.object))
      return {*one};
  }
  Translators translators;
  if (value.kind == ResolvedValue::Kind::kList) {
    for (const ResolvedValue& item : value.items) {
      const auto* one = item.kind == ResolvedValue::Kind::kObject
                            ? std::any_cast<morv_core::ErrorTranslator>(&item.object)
                            : nullptr;
      if (one == nullptr)
        break;
      translators.push_back(*one);
    }
    if (translators.size() == value.items.size())
      return translators;
  }
  throw morv_core::TypeError(
      "retry_config.error_translators must refer to error translators in the object registry.");
}

morv_core::RetryConfig retry_config(const ResolvedValue& section) {
  ResolvedValue fields = section;
  std::optional<ResolvedValue> translators;
  std::optional<ResolvedValue> retry_if;
  std::erase_if(fields.members, [&](auto& member) {
    if (member.value.is_pure_json())
      return false;
    if (member.name == "error_translators")
      translators = member.value;
    else if (member.name == "retry_if")
      retry_if = member.value;
    else
      return false;
    return true;
  });
  morv_core::RetryConfig config =
      morv_core::RetryConfig::from_json(pure_json(fields, "entry 'retry_config'"));
  if (translators)
    config.error_translators = error_translators(*translators);
  if (retry_if) {
    using Predicate = std::function<bool(const std::exception_ptr&)>;
    const auto* predicate = retry_if->kind == ResolvedValue::Kind::kObject
                                ? std::any_cast<Predicate>(&retry_if->object)
                                : nullptr;
    if (predicate == nullptr)
      throw morv_core::TypeError(
          "retry_config.retry_if must refer to a predicate in the object "
          "registry.");
    config.retry_if = *predicate;
  }
  return config;
}

// Builds the record of one configuration section from its mapping.
void set_section(Kwargs& config, const std::string& key, const ResolvedValue& section) {
  const std::string where = "entry " + morv_core::py_repr_str(key);
  if (key == "client_config") {
    config.set_object(key, schema::ClientConfig::from_kwargs(section_kwargs(section, key)));
  } else if (key == "content_policy") {
    config.set_object(
        key, std::make_shared<const schema::content_policy::ContentPolicy>(
                 schema::content_policy::ContentPolicy::from_json(pure_json(section, where))));
  } else if (key == "retry_config") {
    config.set_object(key, retry_config(section));
  } else {
    config.set_object(key, schema::ThinkingConfig::from_json(pure_json(section, where)));
  }
}

bool is_config_section(std::string_view key) {
  for (std::string_view section : CONFIG_SCHEMA_MAP) {
    if (section == key)
      return true;
  }
  return false;
}

}  // namespace

const ColumnSet LM_INVOKER_REQUIRED_COLUMNS = {"name", "model_id", "credentials", "config"};
const ColumnSet LM_INVOKER_OPTIONAL_COLUMNS = {"system_template", "user_template",
                                               "prompt_builder_kwargs", "prompt_builder_name"};
const std::vector<std::string_view> CONFIG_SCHEMA_MAP = {"client_config", "content_policy",
                                                         "retry_config", "thinking"};

// --- ResolvedValue ---------------------------------------------------------------

bool ResolvedValue::is_pure_json() const {
  switch (kind) {
    case Kind::kJson:
      return true;
    case Kind::kObject:
      return false;
    case Kind::kMapping:
      for (const auto& [key, member] : members) {
        if (!member.is_pure_json())
          return false;
      }
      return true;
    case Kind::kList:
      for (const ResolvedValue& item : items) {
        if (!item.is_pure_json())
          return false;
      }
      return true;
  }
  return false;
}

Json ResolvedValue::to_json() const {
  switch (kind) {
    case Kind::kMapping: {
      Json object = Json::object();
      morv_core::JsonObjectBuilder builder(object.get_ref<Json::object_t&>());
      for (const auto& [key, member] : members)
        builder.member(key) = member.to_json();
      return object;
    }
    case Kind::kList: {
      Json array = Json::array();
      for (const ResolvedValue& item : items)
        array.push_back(item.to_json());
      return array;
    }
    case Kind::kObject:
      throw morv_core::TypeError("A typed object has no JSON form.");
    case Kind::kJson:
      break;
  }
  return json;
}

// --- the catalog -------------------------------------------------------------------

LMInvokerCatalog::LMInvokerCatalog(ComponentMap components,
                                   NamedMap<std::string> prompt_builder_names)
    : BaseCatalog(std::move(components)), prompt_builder_names_(std::move(prompt_builder_names)) {}

LMInvokerCatalog LMInvokerCatalog::_build_catalog(const std::vector<CatalogRecord>& data_list,
                                                  const CatalogObjects& objects) {
  ComponentMap components;
  NamedMap<std::string> prompt_builder_names;
  for (const CatalogRecord& data : data_list) {
    auto [name_cell, invoker] = _init_component(data, objects);
    const std::string name = component_name(name_cell);
    components.set(name, std::move(invoker));
    std::string prompt_name = text_cell(data, "prompt_builder_name");
    if (!prompt_name.empty())
      prompt_builder_names.set(name, std::move(prompt_name));
  }
  return LMInvokerCatalog(std::move(components), std::move(prompt_builder_names));
}

std::pair<Json, std::shared_ptr<lm_invoker::BaseLMInvoker>> LMInvokerCatalog::_init_component(
    const CatalogRecord& data, const CatalogObjects& objects) {
  _validate_columns(data, LM_INVOKER_REQUIRED_COLUMNS, LM_INVOKER_OPTIONAL_COLUMNS);
  Json name = _extract_string_data(data, "name");
  const std::string model_id = _load_model_id(data);
  const Json credentials = _load_credentials(data);
  const Kwargs config = _load_config(data, objects);
  auto invoker = lm_invoker::build_lm_invoker(model_id, credentials, config);

  std::string system_template = text_cell(data, "system_template");
  std::string user_template = text_cell(data, "user_template");
  const Json builder_kwargs = _extract_dict_data(data, "prompt_builder_kwargs");
  const std::string prompt_builder_name = text_cell(data, "prompt_builder_name");
  const bool inline_input =
      !system_template.empty() || !user_template.empty() || !not_given(builder_kwargs);
  if (!prompt_builder_name.empty() && inline_input) {
    throw morv_core::ValueError("Invoker record " + morv_core::py_repr(name) +
                                " cannot combine prompt_builder_name with inline prompt input.");
  }
  if (inline_input) {
    invoker->prompt().build(
        nullptr, {.system_template = std::move(system_template),
                  .user_template = std::move(user_template),
                  .prompt_builder_kwargs = internal::builder_arguments(builder_kwargs, true)});
  }
  return {std::move(name), std::move(invoker)};
}

std::string LMInvokerCatalog::_load_model_id(const CatalogRecord& data) {
  std::string model_id = text_cell(data, "model_id");
  const ColumnSet names = placeholder_names(model_id);
  _validate_env_vars(names);
  for (const std::string& name : names)
    model_id = replaced_all(std::move(model_id), "${" + name + "}", environment(name).value_or(""));
  return model_id;
}

void LMInvokerCatalog::_validate_env_vars(const ColumnSet& env_var_keys) {
  std::vector<std::string> missing;
  for (const std::string& name : env_var_keys) {
    if (!environment(name))
      missing.push_back(name);
  }
  if (!missing.empty())
    throw morv_core::ValueError("Missing environment variable(s): " +
                                CatalogSupport::joined(missing));
}

Json LMInvokerCatalog::_load_credentials(const CatalogRecord& data) {
  auto stored = data.find("credentials");
  if (stored != data.end() && stored->is_object())
    return _resolve_credentials_dict(*stored);
  const Json cell = _extract_string_data(data, "credentials");
  if (!cell.is_string()) {
    throw morv_core::TypeError("The 'credentials' cell must hold text or a mapping, not " +
                               std::string(morv_core::py_type_name(cell)) + ".");
  }
  const std::string& text = cell.get_ref<const std::string&>();
  if (text.empty())
    return nullptr;
  Json parsed;
  try {
    parsed = morv_core::parse_json(text);
  } catch (const morv_core::JSONDecodeError&) {
    return _resolve_credential_value(text);
  }
  if (!parsed.is_object()) {
    // The value itself may be a key written as JSON text: only its kind is named.
    throw morv_core::ValueError("Invalid credentials format: the 'credentials' cell holds a JSON " +
                                std::string(morv_core::py_type_name(parsed)) + ", not an object.");
  }
  return _resolve_credentials_dict(parsed);
}

Json LMInvokerCatalog::_resolve_credentials_dict(const Json& credentials) {
  Json resolved = Json::object();
  for (const auto& [key, value] : credentials.items()) {
    const std::string where = "key " + morv_core::py_repr_str(key) + " of column 'credentials'";
    if (!value.is_string()) {
      throw morv_core::TypeError("The credential under " + where + " must be text, not " +
                                 std::string(morv_core::py_type_name(value)) + ".");
    }
    resolved[key] = _resolve_credential_value(value.get<std::string>(), where);
  }
  return resolved;
}

std::string LMInvokerCatalog::_resolve_credential_value(const std::string& raw_value,
                                                        std::string_view where) {
  if (starts_with(raw_value, KeywordPrefix::RAW))
    return raw_value.substr(KeywordPrefix::RAW.size());
  if (!starts_with(raw_value, KeywordPrefix::ENV)) {
    invoker_catalog_logger().warning(std::string(kMissingPrefixWarning));
    // A bare value may be the credential itself, written without "raw:":
    // the message names where it stands, not what it says.
    if (auto value = environment(raw_value))
      return *value;
    throw morv_core::ValueError("Missing environment variable(s): <the unprefixed credential in " +
                                std::string(where) + ">");
  }
  const std::string name = raw_value.substr(KeywordPrefix::ENV.size());
  _validate_env_vars({name});
  return environment(name).value_or("");
}

Kwargs LMInvokerCatalog::_load_config(const CatalogRecord& data, const CatalogObjects& objects) {
  const ResolvedValue config =
      _resolve_object_references(_extract_dict_data(data, "config"), objects);
  if (config.kind != ResolvedValue::Kind::kMapping) {
    throw morv_core::TypeError("The 'config' cell must hold a JSON object, not " +
                               std::string(config.kind == ResolvedValue::Kind::kJson
                                               ? morv_core::py_type_name(config.json)
                                               : std::string_view("list")) +
                               ".");
  }
  Kwargs kwargs;
  for (const auto& [key, value] : config.members) {
    if (is_config_section(key) && value.kind == ResolvedValue::Kind::kMapping) {
      set_section(kwargs, key, value);
    } else if (value.kind == ResolvedValue::Kind::kObject) {
      kwargs.set_object(key, value.object);
    } else {
      kwargs.set(key, pure_json(value, "entry " + morv_core::py_repr_str(key)));
    }
  }
  return kwargs;
}

ResolvedValue LMInvokerCatalog::_resolve_object_references(const Json& value,
                                                           const CatalogObjects& objects) {
  std::vector<std::string> missing_keys;
  ResolvedValue resolved = _resolve_object_references_recursive(value, objects, missing_keys);
  if (!missing_keys.empty())
    throw morv_core::ValueError("Missing object reference(s): " +
                                CatalogSupport::joined(missing_keys));
  return resolved;
}

ResolvedValue LMInvokerCatalog::_resolve_object_references_recursive(
    const Json& value, const CatalogObjects& objects, std::vector<std::string>& missing_keys) {
  ResolvedValue resolved;
  if (value.is_string() &&
      starts_with(value.get_ref<const std::string&>(), KeywordPrefix::OBJECT)) {
    const std::string key = value.get<std::string>().substr(KeywordPrefix::OBJECT.size());
    const Kwargs::Value* entry = key.empty() ? nullptr : registry_entry(objects, key);
    if (entry == nullptr) {
      missing_keys.push_back(key.empty() ? "<empty>" : key);
      resolved.json = value;
    } else if (const auto* json = std::get_if<Json>(entry)) {
      resolved.json = *json;
    } else {
      resolved.kind = ResolvedValue::Kind::kObject;
      resolved.object = std::get<std::any>(*entry);
      resolved.reference = value.get<std::string>();
    }
  } else if (value.is_object()) {
    resolved.kind = ResolvedValue::Kind::kMapping;
    for (const auto& [key, member] : value.items())
      resolved.members.push_back(
          {key, _resolve_object_references_recursive(member, objects, missing_keys)});
  } else if (value.is_array()) {
    resolved.kind = ResolvedValue::Kind::kList;
    for (const Json& item : value)
      resolved.items.push_back(_resolve_object_references_recursive(item, objects, missing_keys));
  } else {
    resolved.json = value;
  }
  return resolved;
}

// --- prompt selection ----------------------------------------------------------------

LMInvokerCatalog& LMInvokerCatalog::apply_prompt_selection(
    const PromptBuilderCatalog& prompt_builder_catalog,
    const PromptSelectionInput& prompt_selection) {
  const schema::PromptSelectionConfig selection = _resolve_prompt_selection(prompt_selection);
  _validate_prompt_names(prompt_builder_catalog, selection);
  for (const auto& [name, invoker] : components()) {
    if (invoker->prompt().prompt_builder())
      continue;
    const std::optional<std::string> selected = _select_prompt_name(name, *invoker, selection);
    if (selected && !selected->empty())
      invoker->prompt().build(prompt_builder_catalog.get(*selected));
  }
  return *this;
}

schema::PromptSelectionConfig LMInvokerCatalog::_resolve_prompt_selection(
    const PromptSelectionInput& prompt_selection) {
  if (const auto* config = std::get_if<schema::PromptSelectionConfig>(&prompt_selection))
    return *config;
  if (const auto* data = std::get_if<Json>(&prompt_selection)) {
    if (!data->is_null())
      return schema::PromptSelectionConfig::from_json(*data);
  }
  return schema::PromptSelectionConfig::create();
}

void LMInvokerCatalog::_validate_prompt_names(
    const PromptBuilderCatalog& catalog, const schema::PromptSelectionConfig& selection) const {
  std::set<std::string> configured;
  for (const auto& [invoker, name] : prompt_builder_names_)
    configured.insert(name);
  for (const auto& [model_id, name] : selection.model_id_prompt_names)
    configured.insert(name);
  for (const auto& [provider, name] : selection.provider_prompt_names)
    configured.insert(name);
  if (selection.default_prompt_name)
    configured.insert(*selection.default_prompt_name);
  std::string listed;
  for (const std::string& name : configured) {  // std::set: ascending byte order
    if (catalog.components().contains(name))
      continue;
    listed += (listed.empty() ? "" : ", ") + morv_core::py_repr_str(name);
  }
  if (!listed.empty())
    throw morv_core::ValueError("Missing prompt builder names: [" + listed + "]");
}

std::optional<std::string> LMInvokerCatalog::_select_prompt_name(
    const std::string& invoker_name, const lm_invoker::BaseLMInvoker& invoker,
    const schema::PromptSelectionConfig& prompt_selection) const {
  if (const std::string* name = prompt_builder_names_.find(invoker_name); name && !name->empty())
    return *name;
  if (auto found = prompt_selection.model_id_prompt_names.find(invoker.model_id());
      found != prompt_selection.model_id_prompt_names.end() && !found->second.empty()) {
    return found->second;
  }
  const std::string provider = invoker.model_provider();
  for (const auto& [key, name] : prompt_selection.provider_prompt_names) {
    if (morv_core::to_string(key) == provider && !name.empty())
      return name;
  }
  return prompt_selection.default_prompt_name;
}

}  // namespace morv_inference::catalog
