/*
 * Reads a model id text into a provider, an optional name and an optional path, and writes the
 * three back as id text, log text or JSON. Two provider tables steer the parsing: one says whether
 * the text after the provider is split at all, the other whether a failed split is an error or
 * makes the whole text the name. A caller's map of permitted names is applied last, to the name
 * the split produced.
 */
#include "morv_inference/schema/model_id.hpp"

#include <exception>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/regex.hpp"
#include "morv_core/utils.hpp"

namespace morv_inference::schema {

// Built on first use, so a table is ready whenever it is read.
namespace {

const std::set<ModelProvider>& providers_optional_path_table() {
  static const std::set<ModelProvider> table = {
      ModelProvider::kCohere,    ModelProvider::kJina,
      ModelProvider::kOpenAI,    ModelProvider::kOpenAIChatCompletions,
      ModelProvider::kSnowflake, ModelProvider::kVLLM};
  return table;
}

// Reads the optional-path table through its public object, although that is defined further down;
// this works because the body runs when the table is first read.
const std::set<ModelProvider>& providers_support_path_table() {
  static const std::set<ModelProvider> table = [] {
    std::set<ModelProvider> providers = {ModelProvider::kAzureOpenAI, ModelProvider::kLangChain,
                                         ModelProvider::kSnowflake};
    // `from_string` consults the optional table only for providers found in this one, so a
    // provider absent here would have its base URL taken as part of the name.
    providers.insert(PROVIDERS_OPTIONAL_PATH.begin(), PROVIDERS_OPTIONAL_PATH.end());
    return providers;
  }();
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<std::set<ModelProvider>> PROVIDERS_OPTIONAL_PATH{
    &providers_optional_path_table};
constinit const morv_core::StaticTable<std::set<ModelProvider>> PROVIDERS_SUPPORT_PATH{
    &providers_support_path_table};

namespace {

using morv_core::py_repr_str;

const morv_core::Regex& url_name_regex() {
  static const morv_core::Regex regex(URL_NAME_REGEX_PATTERN);
  return regex;
}

// Python's printed form of a set of texts; sorted so messages are stable.
std::string set_repr(const std::set<std::string>& names) {
  if (names.empty()) {
    return "set()";
  }
  std::string text = "{";
  for (const auto& name : names) {
    if (text.size() > 1) {
      text += ", ";
    }
    text += py_repr_str(name);
  }
  return text + "}";
}

// The path/name split of `model_name`, throwing the reason it has none.
std::pair<std::string, std::string> split_path(std::string_view model_name, bool validate_url) {
  if (validate_url) {
    auto match = url_name_regex().search(model_name);
    if (!match) {
      throw morv_core::ValueError("no base URL followed by ':' and a model name");
    }
    return {match->group(1), match->group(2)};
  }
  auto separator = model_name.find(PATH_SEPARATOR);
  if (separator == std::string_view::npos) {
    throw morv_core::ValueError("not enough values to unpack (expected 2, got 1)");
  }
  return {std::string(model_name.substr(0, separator)),
          std::string(model_name.substr(separator + PATH_SEPARATOR.size()))};
}

}  // namespace

std::pair<std::optional<std::string>, std::string> ModelId::parse_path(std::string_view model_name,
                                                                       bool optional_path,
                                                                       bool validate_url) {
  try {
    auto [path, name] = split_path(model_name, validate_url);
    return {std::move(path), std::move(name)};
  } catch (const morv_core::ValueError&) {
    if (optional_path) {
      // A failed split is no error here: `gpt-5-nano` comes back as the name, and so does a URL
      // with no name after it.
      return {std::nullopt, std::string(model_name)};
    }
    const std::string expected = validate_url ? "base-url:name" : "path:name";
    // Has to run inside the handler, because it attaches the exception being handled; callers can
    // unwrap the split's own reason from it.
    std::throw_with_nested(morv_core::ValueError("Invalid format: " + py_repr_str(model_name) +
                                                 ". Expected " + py_repr_str(expected) + "."));
  }
}

ModelId ModelId::from_string(std::string_view model_id,
                             const ModelNameValidationMap& validation_map) {
  // The map's keys are checked before the id itself is looked at.
  for (const auto& [key, names] : validation_map) {
    morv_core::validate_enum<ModelProvider>(std::string_view(key));
  }

  auto separator = model_id.find(PROVIDER_SEPARATOR);
  if (separator == std::string_view::npos) {
    throw morv_core::ValueError("Invalid format: " + py_repr_str(model_id) +
                                ". Expected 'provider/model-name'.");
  }
  const std::string_view provider_text = model_id.substr(0, separator);
  const std::string_view rest = model_id.substr(separator + PROVIDER_SEPARATOR.size());
  morv_core::validate_enum<ModelProvider>(provider_text);
  const ModelProvider provider = morv_core::parse_enum<ModelProvider>(provider_text);

  std::optional<std::string> path;
  std::optional<std::string> name;
  if (PROVIDERS_SUPPORT_PATH->contains(provider)) {
    const bool optional_path = PROVIDERS_OPTIONAL_PATH->contains(provider);
    const bool validate_url = provider != ModelProvider::kLangChain;
    auto parsed = parse_path(rest, optional_path, validate_url);
    path = std::move(parsed.first);
    name = std::move(parsed.second);
  } else if (provider == ModelProvider::kDatasaur) {
    // The name stays unset, so any validation entry for this provider rejects the id below, with
    // `None` shown as the model.
    path = std::string(rest);
  } else {
    name = std::string(rest);
  }

  // There is no break after a match: the map is a vector and may repeat a key, and then the name
  // must be in every matching set. An empty set rejects all names.
  for (const auto& [key, names] : validation_map) {
    if (key != provider_text) {
      continue;
    }
    if (!name || !names.contains(*name)) {
      throw morv_core::ValueError("Invalid " + py_repr_str(provider_text) +
                                  " model: " + (name ? py_repr_str(*name) : "None") +
                                  ". Valid model names: " + set_repr(names) + ".");
    }
  }
  // Name and path share one type, so swapping them would still compile; keep the struct's field
  // order.
  return ModelId{provider, std::move(name), std::move(path)};
}

std::string ModelId::to_string() const {
  std::string rest;
  for (const auto* part : {&path, &name}) {
    if (!*part || (*part)->empty()) {
      continue;
    }
    if (!rest.empty()) {
      rest += PATH_SEPARATOR;
    }
    rest += **part;
  }
  return std::string(morv_core::to_string(provider)) + std::string(PROVIDER_SEPARATOR) + rest;
}

std::string ModelId::to_log_string() const {
  std::string text(morv_core::to_string(provider));
  // An id without a name, such as a Datasaur one, logs as the bare provider with no trailing
  // slash.
  if (name && !name->empty()) {
    text += PROVIDER_SEPARATOR;
    text += *name;
  }
  return text;
}

morv_core::Json ModelId::to_json() const {
  morv_core::Json data = morv_core::Json::object();
  data["provider"] = std::string(morv_core::to_string(provider));
  data["name"] = name ? morv_core::Json(*name) : morv_core::Json();
  data["path"] = path ? morv_core::Json(*path) : morv_core::Json();
  return data;
}

ModelId ModelId::from_json(const morv_core::Json& data) {
  if (!data.is_object()) {
    throw morv_core::ValueError("ModelId: expected a mapping of provider, name and path");
  }
  // A missing key and an explicit null read alike, matching what `to_json` writes for an unset
  // part; other non-text values throw and are not converted.
  auto text_field = [&](const char* field) -> std::optional<std::string> {
    auto it = data.find(field);
    if (it == data.end() || it->is_null()) {
      return std::nullopt;
    }
    if (!it->is_string()) {
      throw morv_core::ValueError(std::string("ModelId.") + field +
                                  ": Input should be a valid string");
    }
    return it->get<std::string>();
  };
  auto provider = text_field("provider");
  if (!provider) {
    throw morv_core::ValueError("ModelId.provider: Field required");
  }
  // Braced initialisers run left to right, so an unknown provider is reported before a badly typed
  // name or path.
  return ModelId{morv_core::parse_enum<ModelProvider>(*provider), text_field("name"),
                 text_field("path")};
}

}  // namespace morv_inference::schema
