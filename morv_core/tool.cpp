/*
 * Binds a function to a name and a JSON Schema and checks the arguments of a call before running
 * it. `from_sync` wraps plain code in a coroutine and hands it to the constructor, which rejects
 * unusable parts. `invoke` passes the arguments through `check_arguments` before awaiting the
 * function, so a mismatch raises TypeError without running it. Only argument names are compared
 * with the schema, not the types of their values.
 */
#include "morv_core/tool.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_core {

Tool::Tool(std::string name, std::optional<std::string> description, Json input_schema,
           AsyncFunction func)
    : name_(std::move(name)),
      description_(std::move(description)),
      input_schema_(std::move(input_schema)),
      func_(std::move(func)) {
  if (name_.empty()) {
    throw ValueError("Tool name cannot be empty");
  }
  // The default lists no properties, so such a tool accepts no arguments: {"x": 1} raises
  // TypeError.
  if (input_schema_.is_null()) {
    input_schema_ = Json{{"type", "object"}, {"properties", Json::object()}};
  }
  if (!input_schema_.is_object()) {
    throw ValueError("Tool input_schema must be a JSON object");
  }
  if (!func_) {
    throw ValueError("Tool " + py_repr_str(name_) + " needs a function");
  }
}

Tool Tool::from_sync(std::string name, std::optional<std::string> description, Json input_schema,
                     SyncFunction func) {
  // Checked before wrapping, because the lambda makes a non-empty `AsyncFunction` even around an
  // empty `func`, which the constructor would accept.
  if (!func) {
    throw ValueError("Tool " + py_repr_str(name) + " needs a function");
  }
  AsyncFunction wrapped =
      [func = std::move(func)](const Json& arguments) -> boost::asio::awaitable<Json> {
    co_return func(arguments);
  };
  return Tool(std::move(name), std::move(description), std::move(input_schema), std::move(wrapped));
}

void Tool::check_arguments(const Json& arguments) const {
  if (!arguments.is_object()) {
    throw TypeError(name_ + "() arguments must be a mapping, not " +
                    std::string(arguments.type_name()));
  }
  if (const auto required = input_schema_.find("required");
      required != input_schema_.end() && required->is_array()) {
    // Stops at the first missing name; entries that are not strings are skipped.
    for (const auto& key : *required) {
      if (key.is_string() && !arguments.contains(key.get<std::string>())) {
        throw TypeError(name_ +
                        "() missing 1 required argument: " + py_repr_str(key.get<std::string>()));
      }
    }
  }
  const auto properties = input_schema_.find("properties");
  const auto additional = input_schema_.find("additionalProperties");
  // Any value except `false` opens the schema, a nested schema object included. A missing key
  // counts as closed, so unknown names are then rejected if `properties` is an object.
  const bool open =
      additional != input_schema_.end() && !(additional->is_boolean() && !additional->get<bool>());
  if (properties == input_schema_.end() || !properties->is_object() || open) {
    return;
  }
  for (const auto& [key, value] : arguments.items()) {
    if (!properties->contains(key)) {
      throw TypeError(name_ + "() got an unexpected keyword argument " + py_repr_str(key));
    }
  }
}

boost::asio::awaitable<Json> Tool::invoke(Json arguments) const {
  if (arguments.is_null()) {
    arguments = Json::object();
  }
  check_arguments(arguments);
  // Keep the function alive for the whole call even if the tool is replaced.
  const AsyncFunction func = func_;
  co_return co_await func(arguments);
}

Json Tool::to_json() const {
  return Json{{"name", name_},
              {"description", description_ ? Json(*description_) : Json(nullptr)},
              {"input_schema", input_schema_}};
}

std::string Tool::repr() const {
  return "Tool(name=" + py_repr_str(name_) +
         ", description=" + (description_ ? py_repr_str(*description_) : "None") +
         ", input_schema=" + py_repr(input_schema_) + ")";
}

}  // namespace morv_core
