// The builder's keyword arguments of a provider invoker: the names a class
// takes. Their values are read with the readers every invoker family shares
// (`morv_inference/internal/kwarg_reader.hpp`, included here).
//
//   check_invoker_kwargs(kwargs, "XAILMInvoker", {"model_name", "api_key", "model_kwargs"});
//   auto name = morv_inference::internal::required_model_name(kwargs, "XAILMInvoker");
//
// Throws `morv_core::TypeError` "<Class>.__init__() got an unexpected keyword
// argument '<name>'" for a name that neither the class nor the invoker base
// takes (or that the class refuses of the base's), and the shared readers'
// errors.
#pragma once

#include <initializer_list>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"

namespace morv_inference::lm_invoker::internal {

void check_invoker_kwargs(const morv_core::Kwargs& kwargs, std::string_view class_name,
                          std::initializer_list<std::string_view> own_names,
                          std::initializer_list<std::string_view> refused_base_names = {});

// `value` when it is a mapping, an empty one for null; else TypeError
// "'<type>' object is not a mapping", Python's words for unpacking it.
morv_core::Json mapping_or_empty(const morv_core::Json& value);

}  // namespace morv_inference::lm_invoker::internal
