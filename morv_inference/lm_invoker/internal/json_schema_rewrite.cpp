/*
 * Adapts response schemas for providers in two independent ways. One function edits a schema in
 * place into the strict form and returns the same object; the other wraps a schema, unedited, as a
 * tool whose function hands its arguments back.
 */
#include "morv_inference/lm_invoker/internal/json_schema_rewrite.hpp"

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <variant>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"

namespace morv_inference::lm_invoker::internal {

using morv_core::Json;

Json& require_all_properties(Json& schema) {
  const std::string properties_key(Key::PROPERTIES);
  const std::string any_of_key(Key::ANY_OF);
  const std::string type_key(Key::TYPE);
  if (!schema.is_object() || !schema.contains(properties_key) ||
      !schema.at(properties_key).is_object()) {
    return schema;
  }
  // A reference into `schema`, last used before new keys are inserted into `schema` below.
  Json& properties = schema.at(properties_key);
  Json required = Json::array();
  for (auto& [name, property] : properties.items()) {
    required.push_back(name);
    if (property.is_object() && property.contains(any_of_key) &&
        property.at(any_of_key).is_array()) {
      Json kept = Json::array();
      for (const Json& member : property.at(any_of_key)) {
        const bool is_null_member =
            member.is_object() && member.contains(type_key) && member.at(type_key).is_string() &&
            member.at(type_key).get_ref<const std::string&>() == InputType::NULL_;
        if (!is_null_member) {
          kept.push_back(member);
        }
      }
      // Only an object member can be merged into the property; a boolean
      // subschema has no keys to lift, so it stays inside `anyOf`.
      if (kept.size() == 1 && kept[0].is_object()) {
        // Erased before the merge, so an `anyOf` that the kept member itself carries survives.
        // Lifted keys overwrite the property's own: a member's "description" replaces the one
        // beside `anyOf`.
        property.erase(any_of_key);
        for (const auto& [key, value] : kept[0].items()) {
          property[key] = value;
        }
      } else {
        // With string, integer and null as members, `anyOf` keeps string and integer.
        property[any_of_key] = std::move(kept);
      }
    }
    // Runs after the merge, so a default lifted from the kept member is removed as well.
    if (property.is_object()) {
      property.erase(std::string(Key::DEFAULT));
    }
  }
  // Replaces any earlier list, so properties that were optional become required.
  schema[std::string(Key::REQUIRED)] = std::move(required);
  schema[std::string(Key::ADDITIONAL_PROPERTIES)] = false;
  return schema;
}

morv_core::Tool response_schema_tool(const schema::ResponseSchema& response_schema) {
  const Json mapping =
      std::holds_alternative<Json>(response_schema)
          ? std::get<Json>(response_schema)
          : std::get<std::shared_ptr<const schema::RecordClass>>(response_schema)->json_schema();
  const std::string title_key(Key::TITLE);
  if (!mapping.is_object() || !mapping.contains(title_key)) {
    throw morv_core::KeyError(morv_core::py_repr_str(title_key));
  }
  const std::string title = mapping.at(title_key).get<std::string>();
  // The inner coroutine takes its value as a parameter, which puts a copy in the coroutine's
  // frame. It can then be awaited after the referenced `arguments` are gone.
  return morv_core::Tool(title, title, mapping, [](const Json& arguments) {
    return [](Json value) -> boost::asio::awaitable<Json> { co_return value; }(arguments);
  });
}

}  // namespace morv_inference::lm_invoker::internal
