#include "morv_inference/em_invoker/internal/em_kwargs.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/utils/build_invoker.hpp"

namespace morv_inference::em_invoker::internal {

using morv_core::Json;

std::optional<std::string> text_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                      std::string_view class_name) {
  auto value = kwargs.contains(name) && kwargs.is_json(name) ? kwargs.get_json(name) : std::nullopt;
  if (!kwargs.contains(name) || (value && value->is_null())) {
    return std::nullopt;
  }
  if (!value || !value->is_string()) {
    throw morv_core::TypeError(std::string(class_name) + " argument '" + std::string(name) +
                               "' must be a string");
  }
  return value->get<std::string>();
}

std::optional<Json> mapping_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                  std::string_view class_name) {
  if (!kwargs.contains(name)) {
    return std::nullopt;
  }
  if (const auto* nested = kwargs.get_object<morv_core::Kwargs>(name)) {
    return nested->to_json();
  }
  if (!kwargs.is_json(name)) {
    throw morv_core::TypeError(std::string(class_name) + " argument '" + std::string(name) +
                               "' must be a mapping");
  }
  const Json& value = kwargs.json(name);
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_object()) {
    throw morv_core::TypeError(std::string(class_name) + " argument '" + std::string(name) +
                               "' must be a mapping");
  }
  return value;
}

std::optional<morv_core::SecretString> secret_text_kwarg(const morv_core::Kwargs& kwargs,
                                                         std::string_view name) {
  return utils::secret_kwarg(kwargs, name);
}

void throw_missing_argument(std::string_view class_name, std::string_view name) {
  throw morv_core::TypeError(std::string(class_name) +
                             ".__init__() missing 1 required positional argument: '" +
                             std::string(name) + "'");
}

ModelKwargs model_kwargs_kwarg(const morv_core::Kwargs& kwargs, std::string_view class_name) {
  ModelKwargs result;
  if (const auto* given = kwargs.get_object<morv_core::Kwargs>("model_kwargs")) {
    morv_core::Kwargs rest = *given;
    if (const auto* client =
            rest.get_object<std::shared_ptr<platform::http::HttpClient>>("http_client")) {
      result.http_client = *client;
      rest.erase("http_client");
    }
    result.json = rest.to_json();
    return result;
  }
  if (auto mapping = mapping_kwarg(kwargs, "model_kwargs", class_name)) {
    result.json = std::move(*mapping);
  }
  return result;
}

std::vector<std::string_view> argument_names(std::initializer_list<std::string_view> own) {
  std::vector<std::string_view> names(own);
  names.insert(names.end(), EMInvokerOptions::names().begin(), EMInvokerOptions::names().end());
  return names;
}

const std::string* text_of(const FormattedContent& item) {
  const auto* input = std::get_if<EMContent>(&item);
  return input ? std::get_if<std::string>(input) : nullptr;
}

std::vector<std::string_view> texts_of(const std::vector<FormattedContent>& content,
                                       std::string_view class_name) {
  std::vector<std::string_view> texts;
  texts.reserve(content.size());
  for (const FormattedContent& item : content) {
    const std::string* text = text_of(item);
    if (text == nullptr) {
      throw morv_core::TypeError(std::string(class_name) + " embeds text only");
    }
    texts.push_back(*text);
  }
  return texts;
}

}  // namespace morv_inference::em_invoker::internal
