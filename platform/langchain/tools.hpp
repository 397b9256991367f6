// A tool as a LangChain chat model is told about it.
//
// A chat model learns from a `Tool` that the tool exists and what arguments
// it takes; whoever binds the tools runs them. `definition()` is the common
// function-tool description that most chat APIs accept.
//
//   Tool tool{.name = "add", .description = "Adds two numbers.",
//             .args_schema = {{"type", "object"},
//                             {"properties", {{"a", {{"type", "number"}}},
//                                             {"b", {{"type", "number"}}}}}},
//             .func = [](const Json& args) -> awaitable<Json> {
//               co_return args["a"].get<double>() + args["b"].get<double>();
//             }};
//   tool.definition();  // {"name": "add", "description": ..., "parameters": {...}}
//
// Nothing here throws.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "morv_core/json.hpp"

namespace platform::langchain {

struct Tool {
  using Function = std::function<boost::asio::awaitable<morv_core::Json>(const morv_core::Json&)>;

  std::string name;
  std::string description;
  // The JSON Schema of the arguments.
  morv_core::Json args_schema = morv_core::Json::object();
  // Empty for a tool that only describes an answer's shape.
  Function func;

  // {"name": ..., "description": ..., "parameters": the argument schema}
  morv_core::Json definition() const {
    return morv_core::Json{
        {"name", name}, {"description", description}, {"parameters", args_schema}};
  }
};

}  // namespace platform::langchain
