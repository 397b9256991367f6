// A tool that the caller implements and a model may call.
//
// A `Tool` has a `name`, a `description`, an `input_schema` (the JSON Schema
// of its arguments, possibly with "$defs") and the function that runs it.
// `co_await tool.invoke(arguments)` runs the function with the tool call's
// arguments, a JSON object of named arguments, and yields its result:
//
//   Tool add = Tool::from_sync("add", "Adds two numbers.",
//       Json{{"type", "object"},
//            {"properties", {{"a", {{"type", "number"}}}, {"b", {{"type", "number"}}}}},
//            {"required", {"a", "b"}}},
//       [](const Json& args) { return Json(args["a"].get<double>() + args["b"].get<double>()); });
//
// Before the function runs, the arguments are checked against the schema the
// way a Python function checks its keyword arguments: a missing required
// argument or, when the schema lists its properties and does not allow others,
// an unknown one raises TypeError. The function's own errors propagate.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "morv_core/json.hpp"

namespace morv_core {

class Tool {
 public:
  using AsyncFunction = std::function<boost::asio::awaitable<Json>(const Json& arguments)>;
  using SyncFunction = std::function<Json(const Json& arguments)>;

  Tool() = default;
  // ValueError when `name` is empty, `input_schema` is not an object or `func`
  // is empty.
  Tool(std::string name, std::optional<std::string> description, Json input_schema,
       AsyncFunction func);
  // A tool whose function is plain (non-awaiting) code.
  static Tool from_sync(std::string name, std::optional<std::string> description, Json input_schema,
                        SyncFunction func);

  const std::string& name() const noexcept { return name_; }
  const std::optional<std::string>& description() const noexcept { return description_; }
  const Json& input_schema() const noexcept { return input_schema_; }
  const AsyncFunction& func() const noexcept { return func_; }

  // Runs the tool with `arguments` (a JSON object; null means none).
  boost::asio::awaitable<Json> invoke(Json arguments) const;

  // {"name": ..., "description": ..., "input_schema": ...}
  Json to_json() const;
  // "Tool(name='add', description='Adds two numbers.', input_schema={...})"
  std::string repr() const;

 private:
  void check_arguments(const Json& arguments) const;

  std::string name_;
  std::optional<std::string> description_;
  Json input_schema_ = Json::object();
  AsyncFunction func_;
};

}  // namespace morv_core
