// A tool's output sent back to the model, under the id of the call it answers.
#pragma once

#include <ostream>
#include <string>

#include "morv_core/json.hpp"

namespace morv_inference::schema {

struct ToolResult {
  // The `id` of the `ToolCall` this result answers.
  std::string id;
  std::string output;

  static ToolResult create(std::string id, std::string output);
  // Both fields are required; other keys are ignored.
  static ToolResult from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  // "ToolResult(id='c1', output='3')".
  std::string repr() const;

  friend bool operator==(const ToolResult&, const ToolResult&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ToolResult& result) {
    return out << result.repr();
  }
};

}  // namespace morv_inference::schema
