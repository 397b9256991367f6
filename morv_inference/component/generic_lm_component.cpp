/*
 * Turns a query and optional settings into one language model call. `run_main` sorts loosely typed
 * keyword arguments into an `LMInvocation` and hands it to `invoke`, which adds the query to the
 * prompt variables.
 */
#include "morv_inference/component/generic_lm_component.hpp"

#include "morv_core/errors.hpp"

namespace morv_inference::component {

using morv_core::Json;

boost::asio::awaitable<schema::LMOutput> GenericLMComponent::invoke(std::string query,
                                                                    LMInvocation invocation) const {
  if (!invocation.prompt_kwargs.is_object()) {
    invocation.prompt_kwargs = Json::object();
  }
  // The query argument wins over a "query" entry already in the prompt variables.
  invocation.prompt_kwargs["query"] = std::move(query);
  co_return co_await _invoke_lm(std::move(invocation));
}

boost::asio::awaitable<std::any> GenericLMComponent::run_main(const morv_core::Kwargs& kwargs) {
  if (!kwargs.contains("query")) {
    throw morv_core::TypeError("invoke() missing 1 required positional argument: 'query'");
  }
  LMInvocation invocation;
  std::string query;
  for (const auto& [name, value] : kwargs.entries()) {
    // Null when the argument holds an object instead of JSON. The three object-valued names are
    // therefore matched before the null check, and each branch after it can dereference `json`.
    const Json* json = std::get_if<Json>(&value);
    if (name == "event_emitter") {
      invocation.options.event_emitter = kwargs.object<morv_core::EventEmitter>(name);
    } else if (name == "history") {
      invocation.history = kwargs.object<std::vector<schema::Message>>(name);
    } else if (name == "extra_contents") {
      invocation.extra_contents = kwargs.object<std::vector<schema::MessageContent>>(name);
    } else if (json == nullptr) {
      throw morv_core::TypeError("keyword argument '" + name + "' must be a JSON value");
    } else if (name == "query") {
      // A string is used without quotes, while other JSON is serialised: the number 42 becomes the
      // text "42".
      query = json->is_string() ? json->get<std::string>() : json->dump();
    } else if (name == "hyperparameters") {
      invocation.options.hyperparameters = *json;
    } else if (name == "max_calls") {
      invocation.options.max_calls = json->get<int>();
    } else if (name == "trace_attributes") {
      invocation.options.trace_attributes = *json;
    } else if (name == "slot") {
      invocation.slot = json->get<std::string>();
    } else {
      // Unrecognised names become prompt variables, so a misspelt option is not rejected here.
      invocation.prompt_kwargs[name] = *json;
    }
  }
  // The `std::any` holds a `schema::LMOutput`, the type a caller must cast to.
  co_return std::any(co_await invoke(std::move(query), std::move(invocation)));
}

}  // namespace morv_inference::component
