#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/lm_invoker/lm_invoker_options.hpp"

namespace morv_inference::lm_invoker::internal {

void check_invoker_kwargs(const morv_core::Kwargs& kwargs, std::string_view class_name,
                          std::initializer_list<std::string_view> own_names,
                          std::initializer_list<std::string_view> refused_base_names) {
  std::vector<std::string_view> allowed(own_names);
  for (const auto name : LMInvokerOptions::names()) {
    if (std::find(refused_base_names.begin(), refused_base_names.end(), name) ==
        refused_base_names.end()) {
      allowed.push_back(name);
    }
  }
  morv_core::from_kwargs(kwargs, std::string(class_name) + ".__init__", allowed);
}

std::string required_model_name(const morv_core::Kwargs& kwargs, std::string_view class_name) {
  auto model_name = kwargs.get_json("model_name");
  if (!model_name || !model_name->is_string()) {
    throw morv_core::TypeError(std::string(class_name) +
                               ".__init__() missing 1 required positional argument: 'model_name'");
  }
  return model_name->get<std::string>();
}

namespace {

// The value given under `name` when `is_kind` holds for it; none when it is
// absent or null; else TypeError "<Class> argument '<name>' must be <kind>".
std::optional<morv_core::Json> kwarg_of_kind(const morv_core::Kwargs& kwargs, std::string_view name,
                                             std::string_view class_name,
                                             bool (morv_core::Json::*is_kind)() const noexcept,
                                             std::string_view kind) {
  auto value = kwargs.get_json(name);
  if (!value || value->is_null()) {
    return std::nullopt;
  }
  if (!((*value).*is_kind)()) {
    throw morv_core::TypeError(std::string(class_name) + " argument '" + std::string(name) +
                               "' must be " + std::string(kind));
  }
  return value;
}

}  // namespace

std::optional<std::string> text_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                      std::string_view class_name) {
  auto value = kwarg_of_kind(kwargs, name, class_name, &morv_core::Json::is_string, "a string");
  return value ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}

std::optional<morv_core::Json> mapping_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                             std::string_view class_name) {
  return kwarg_of_kind(kwargs, name, class_name, &morv_core::Json::is_object, "a mapping");
}

morv_core::Json mapping_or_empty(const morv_core::Json& value) {
  if (value.is_null()) {
    return morv_core::Json::object();
  }
  if (!value.is_object()) {
    throw morv_core::TypeError("'" + std::string(morv_core::py_type_name(value)) +
                               "' object is not a mapping");
  }
  return value;
}

void require_key_or_variable(bool key_given, std::string_view variable) {
  const std::string name(variable);
  const char* from_environment = std::getenv(name.c_str());
  if (key_given || (from_environment != nullptr && *from_environment != '\0')) {
    return;
  }
  throw morv_core::ValueError("If credentials are not provided, the " + name +
                              " environment variable must be set.");
}

}  // namespace morv_inference::lm_invoker::internal
