// A model's request to run a tool.
//
// `id` ties the call to the `ToolResult` that answers it; `args` maps the
// tool's parameter names to values; `data` carries opaque provider bytes (a
// signature of the call, say) back to the provider unchanged.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "morv_core/json.hpp"

namespace morv_inference::schema {

struct ToolCall {
  std::string id;
  std::string name;
  morv_core::Json args = morv_core::Json::object();
  // Bytes; absent unless the provider sent some.
  std::optional<std::string> data;

  // Throws `ValidationError` unless `args` is a JSON object.
  static ToolCall create(std::string id, std::string name, morv_core::Json args,
                         std::optional<std::string> data = std::nullopt);
  // `id`, `name` and `args` are required; `data` is read as standard base64.
  static ToolCall from_json(const morv_core::Json& data);
  // `data` is written as standard base64 text, or null.
  morv_core::Json to_json() const;
  // "ToolCall(id='c1', name='add', args={'a': 1}, data=None)".
  std::string repr() const;

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ToolCall& call) {
    return out << call.repr();
  }
};

}  // namespace morv_inference::schema
