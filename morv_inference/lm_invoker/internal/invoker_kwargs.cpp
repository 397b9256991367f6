/*
 * Checks and reads the keyword arguments that a provider invoker is built with, and raises the
 * error for a key that is missing at call time. Names and values are handled apart: the name check
 * compares against a list put together for the class, and the readers judge the values, so an
 * accepted name can still fail for the kind of its value.
 */
#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"

#include <algorithm>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/lm_invoker_options.hpp"

namespace morv_inference::lm_invoker::internal {

void check_invoker_kwargs(const morv_core::Kwargs& kwargs, std::string_view class_name,
                          std::initializer_list<std::string_view> own_names,
                          std::initializer_list<std::string_view> refused_base_names) {
  std::vector<std::string_view> allowed(own_names);
  for (const auto name : LMInvokerOptions::names()) {
    // A refused base name is simply left off the list, so it is rejected just as an unknown name
    // is. Names the class lists as its own are not filtered.
    if (std::find(refused_base_names.begin(), refused_base_names.end(), name) ==
        refused_base_names.end()) {
      allowed.push_back(name);
    }
  }
  morv_core::from_kwargs(kwargs, std::string(class_name) + ".__init__", allowed);
}

std::vector<schema::AttachmentStore> data_stores_kwarg(const morv_core::Kwargs& kwargs,
                                                       std::string_view class_name) {
  constexpr std::string_view kName = "data_stores";
  // The typed list is tried first; only when there is none do the JSON tests below decide.
  if (const auto* stores = kwargs.get_object<std::vector<schema::AttachmentStore>>(kName)) {
    return *stores;
  }
  if (!kwargs.contains(kName) || (kwargs.is_json(kName) && kwargs.json(kName).is_null())) {
    return {};
  }
  // The is_json test comes first, so json() is not called on a value of another kind.
  if (!kwargs.is_json(kName) || !kwargs.json(kName).is_array()) {
    morv_inference::internal::wrong_kind(class_name, kName, "a list of data stores",
                                         morv_inference::internal::kwarg_type_name(kwargs, kName));
  }
  std::vector<schema::AttachmentStore> stores;
  for (const auto& store : kwargs.json(kName)) {
    stores.push_back(schema::AttachmentStore::from_json(store));
  }
  return stores;
}

void throw_missing_call_key(std::string_view class_name, std::string_view variable) {
  throw exceptions::InvokerRuntimeError(
      exceptions::ErrorArgs{.message = morv_inference::internal::missing_key_message(variable),
                            .class_name = std::string(class_name)});
}

}  // namespace morv_inference::lm_invoker::internal
