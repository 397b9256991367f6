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
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/schema/attachment_store.hpp"

namespace morv_inference::lm_invoker::internal {

void check_invoker_kwargs(const morv_core::Kwargs& kwargs, std::string_view class_name,
                          std::initializer_list<std::string_view> own_names,
                          std::initializer_list<std::string_view> refused_base_names = {});

// "data_stores": the typed list, or JSON records of data stores; empty when
// absent or null. Anything else is the wrong kind ("a list of data stores").
std::vector<schema::AttachmentStore> data_stores_kwarg(const morv_core::Kwargs& kwargs,
                                                       std::string_view class_name);

// InvokerRuntimeError "[<Class>] If `api_key` is not provided, the
// `<variable>` environment variable must be set.", for a call that must build
// a client whose key is found nowhere: the client's own refusal would reach
// the caller only as an unexpected error, naming nothing to set.
[[noreturn]] void throw_missing_call_key(std::string_view class_name, std::string_view variable);

}  // namespace morv_inference::lm_invoker::internal
