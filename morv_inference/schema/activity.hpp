// An open record of a provider-side action: a web search, a page opened, a
// search within a page, an MCP server's tool listing, an MCP call announced
// while the response streams.
//
// Besides its kind (`type`, normally an `ActivityType` value but not restricted)
// an activity carries whatever fields the provider reported, under the
// provider's own names and in the order given. They are not validated; they
// read back by name and are dumped after `type`.
//
//   auto activity = Activity::create("mcp_call", {{"server_name", "docs"}, {"tool_name",
//   "search"}}); activity.get("server_name");   // "docs"
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_inference/schema/enums.hpp"

namespace morv_inference::schema {

struct Activity {
  std::string type;
  // The further fields, as a JSON object in the order given.
  morv_core::Json fields = morv_core::Json::object();

  // Throws `ValidationError` unless `fields` is an object. A "type" key among
  // `fields` is taken as the activity's type rather than a further field.
  static Activity create(std::string type = {}, morv_core::Json fields = morv_core::Json::object());
  static Activity create(ActivityType type, morv_core::Json fields = morv_core::Json::object());
  // "type" must be text when present; every other key becomes a further field.
  static Activity from_json(const morv_core::Json& data);

  // The value of `type` or of a further field; throws `morv_core::AttributeError`
  // for a name the activity does not carry.
  morv_core::Json get(std::string_view name) const;
  bool has(std::string_view name) const;

  // {"type": ..., then each further field}.
  morv_core::Json to_json() const;
  // "Activity(type='mcp_call', server_name='docs')".
  std::string repr() const;

  friend bool operator==(const Activity&, const Activity&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Activity& activity) {
    return out << activity.repr();
  }
};

}  // namespace morv_inference::schema
