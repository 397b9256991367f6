// The embedding invokers' argument names and the texts of the text-only
// providers; the keyword readers are `morv_inference/internal/kwarg_reader.hpp`'s.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "morv_inference/em_invoker/em_invoker.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"

namespace morv_inference::em_invoker::internal {

// The keyword readers every invoker family shares.
using morv_inference::internal::mapping_kwarg;
using morv_inference::internal::ModelKwargs;
using morv_inference::internal::read_model_kwargs;
using morv_inference::internal::required_model_name;
using morv_inference::internal::secret_text_kwarg;
using morv_inference::internal::text_kwarg;
using morv_inference::internal::throw_missing_argument;

// A class's own argument names followed by the base's option names.
std::vector<std::string_view> argument_names(std::initializer_list<std::string_view> own);

// The text a formatted item holds, or null for any other item.
const std::string* text_of(const FormattedContent& item);
// The texts of a text-only provider's items; TypeError "<class> embeds text
// only" for any other item.
std::vector<std::string_view> texts_of(const std::vector<FormattedContent>& content,
                                       std::string_view class_name);

}  // namespace morv_inference::em_invoker::internal
