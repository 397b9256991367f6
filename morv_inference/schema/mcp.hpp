// One call that a provider made to a tool of a remote MCP server.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "morv_core/json.hpp"

namespace morv_inference::schema {

struct MCPCall {
  std::string id;
  std::string server_name;
  std::string tool_name;
  morv_core::Json args = morv_core::Json::object();
  // Absent when the provider reported no output.
  std::optional<std::string> output;

  // Throws `ValidationError` unless `args` is a JSON object.
  static MCPCall create(std::string id = {}, std::string server_name = {},
                        std::string tool_name = {},
                        morv_core::Json args = morv_core::Json::object(),
                        std::optional<std::string> output = std::nullopt);
  static MCPCall from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  // "MCPCall(id='m1', server_name='docs', tool_name='search', args={}, output=None)".
  std::string repr() const;

  friend bool operator==(const MCPCall&, const MCPCall&) = default;
  friend std::ostream& operator<<(std::ostream& out, const MCPCall& call) {
    return out << call.repr();
  }
};

}  // namespace morv_inference::schema
