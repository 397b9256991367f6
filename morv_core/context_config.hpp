// Rendering of selected fields of a record (an attachment, say) as context
// text beside it.
//
// `render(values)` takes the selected field names mapped to their values
// ({"filename": "a.png", "metadata": {...}}) and returns:
//   - nothing when no field is selected (an empty mapping);
//   - "" when the template is empty;
//   - otherwise the template with its placeholders filled:
//       {context_json}   every selected value, as one JSON object
//       {filename} {mime_type} {url}   that value as text ("" when absent)
//       {metadata_json}  the metadata alone, as JSON ("" when absent)
//     Other braces in the template are left as written.
// With "metadata" selected and `metadata_keys` given, only those keys of the
// metadata are rendered (in the order of `metadata_keys`, absent keys skipped).
// JSON is written as Python's `json.dumps` with `ensure_ascii=False`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"

namespace morv_core {

class ContextConfig {
 public:
  static constexpr std::string_view kDefaultTemplate = "{context_json}";

  ContextConfig() = default;
  ContextConfig(std::string template_text, std::optional<std::vector<std::string>> metadata_keys)
      : template_text(std::move(template_text)), metadata_keys(std::move(metadata_keys)) {}
  virtual ~ContextConfig() = default;

  // Reads "template" and "metadata_keys" from a mapping; ValueError for values
  // of the wrong type.
  static ContextConfig from_json(const Json& fields);
  virtual Json to_json() const;

  // ValueError when `values` is not a mapping; TypeError for values that JSON
  // cannot hold (bytes).
  std::optional<std::string> render(const Json& values) const;

  std::string template_text = std::string(kDefaultTemplate);
  std::optional<std::vector<std::string>> metadata_keys;

  friend bool operator==(const ContextConfig&, const ContextConfig&) = default;
};

}  // namespace morv_core
