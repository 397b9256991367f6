// The builder's keyword arguments of a provider invoker, read with the
// messages that every invoker gives for them.
//
//   check_invoker_kwargs(kwargs, "XAILMInvoker", {"model_name", "api_key", "model_kwargs"});
//   std::string model_name = required_model_name(kwargs, "XAILMInvoker");
//   if (auto model_kwargs = mapping_kwarg(kwargs, "model_kwargs", "XAILMInvoker")) { /* ... */ }
//   require_key_or_variable(key_given, "XAI_API_KEY");
//
// Throws `morv_core::TypeError` "<Class>.__init__() got an unexpected keyword
// argument '<name>'" for a name that neither the class nor the invoker base
// takes (or that the class refuses of the base's), "<Class>.__init__()
// missing 1 required positional argument: 'model_name'" for a model name
// that is missing or not text, and "<Class> argument '<name>' must be a
// mapping" or "<Class> argument '<name>' must be a string";
// `morv_core::ValueError` "If credentials are not provided, the
// <VARIABLE> environment variable must be set.".
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"

namespace morv_inference::lm_invoker::internal {

void check_invoker_kwargs(const morv_core::Kwargs& kwargs, std::string_view class_name,
                          std::initializer_list<std::string_view> own_names,
                          std::initializer_list<std::string_view> refused_base_names = {});

std::string required_model_name(const morv_core::Kwargs& kwargs, std::string_view class_name);

// The text given under `name`; none when it is absent or null.
std::optional<std::string> text_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                      std::string_view class_name);

// The mapping given under `name`; none when it is absent or null.
std::optional<morv_core::Json> mapping_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                             std::string_view class_name);

// `value` when it is a mapping, an empty one for null; else TypeError
// "'<type>' object is not a mapping", Python's words for unpacking it.
morv_core::Json mapping_or_empty(const morv_core::Json& value);

// Built by name, a missing key is told at once and by its variable; the call
// would only report a failed invocation. Passes when `key_given` or the
// variable is set and not empty.
void require_key_or_variable(bool key_given, std::string_view variable);

}  // namespace morv_inference::lm_invoker::internal
