/*
 * Converts a context configuration to and from JSON and fills its template from a record's
 * selected values. render works on its own copy of those values: the metadata is narrowed first,
 * the JSON texts are written from the narrowed copy, and the template is scanned last. A metadata
 * key that was filtered out therefore shows up in neither {context_json} nor {metadata_json}.
 */
#include "morv_core/context_config.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_core {
namespace {

std::string dumps(const Json& value) {
  JsonDumpsOptions options;
  options.ensure_ascii = false;
  return json_dumps(value, options);
}

// A missing key and a null value both give empty text, so the placeholder simply disappears from
// the output.
std::string text_of(const Json& values, const char* key) {
  const auto it = values.find(key);
  if (it == values.end() || it->is_null()) {
    return {};
  }
  return py_str(*it);
}

}  // namespace

ContextConfig ContextConfig::from_json(const Json& fields) {
  ContextConfig config;
  if (fields.is_null()) {
    return config;
  }
  if (!fields.is_object()) {
    throw ValueError("ContextConfig must be built from a mapping");
  }
  // A missing template keeps the default, but an explicit null is not a string and throws. For
  // metadata_keys below, null counts as absent.
  if (auto it = fields.find("template"); it != fields.end()) {
    if (!it->is_string()) {
      throw ValueError("ContextConfig template must be a text");
    }
    config.template_text = it->get<std::string>();
  }
  if (auto it = fields.find("metadata_keys"); it != fields.end() && !it->is_null()) {
    if (!it->is_array()) {
      throw ValueError("ContextConfig metadata_keys must be a list of texts");
    }
    std::vector<std::string> keys;
    for (const auto& key : *it) {
      if (!key.is_string()) {
        throw ValueError("ContextConfig metadata_keys must be a list of texts");
      }
      keys.push_back(key.get<std::string>());
    }
    config.metadata_keys = std::move(keys);
  }
  return config;
}

Json ContextConfig::to_json() const {
  // Unset keys are written as null, which from_json reads back as no filter. An empty list stays a
  // list and filters out all metadata.
  return Json{{"template", template_text},
              {"metadata_keys", metadata_keys ? Json(*metadata_keys) : Json(nullptr)}};
}

std::optional<std::string> ContextConfig::render(const Json& values) const {
  if (!values.is_object()) {
    throw ValueError("ContextConfig.render expects a mapping of field names to values");
  }
  if (values.empty()) {
    return std::nullopt;
  }
  Json selected = values;
  // With keys ["b", "c"], metadata {"a": 1, "b": 2} becomes {"b": 2}. Metadata that is not an
  // object becomes an empty object.
  if (auto it = selected.find("metadata"); it != selected.end() && metadata_keys) {
    Json filtered = Json::object();
    if (it->is_object()) {
      for (const auto& key : *metadata_keys) {
        if (auto found = it->find(key); found != it->end()) {
          filtered[key] = *found;
        }
      }
    }
    *it = std::move(filtered);
  }
  if (template_text.empty()) {
    return std::string();
  }
  const auto metadata = selected.find("metadata");
  const std::string metadata_json = metadata == selected.end() ? "" : dumps(*metadata);
  const std::string context_json = dumps(selected);

  // Fill in one pass so that values are never scanned for placeholders.
  static constexpr std::string_view kPlaceholders[] = {"{context_json}", "{filename}",
                                                       "{mime_type}", "{url}", "{metadata_json}"};
  // Must stay in the order of kPlaceholders, because the loop pairs the two arrays by index.
  const std::string fills[] = {context_json, text_of(selected, "filename"),
                               text_of(selected, "mime_type"), text_of(selected, "url"),
                               metadata_json};
  std::string out;
  for (std::size_t pos = 0; pos < template_text.size();) {
    bool replaced = false;
    for (std::size_t i = 0; i < std::size(kPlaceholders); ++i) {
      // For the template "{url}!" with the url "{filename}", the fill is appended and pos jumps 5
      // characters to "!", giving "{filename}!".
      if (std::string_view(template_text).substr(pos).starts_with(kPlaceholders[i])) {
        out += fills[i];
        pos += kPlaceholders[i].size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back(template_text[pos++]);
    }
  }
  return out;
}

}  // namespace morv_core
