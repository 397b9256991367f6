#include "morv_inference/utils/openai.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include "morv_inference/constants.hpp"

namespace morv_inference::utils {
namespace {

using morv_core::Json;

platform::RawProviderErrorInfo embedded_error_info(std::string message, const Json& code,
                                                   std::optional<int> status_code) {
  platform::RawProviderErrorInfo info;
  // A plain error of the most general kind: no provider client raised it.
  info.class_path = "builtins.Exception";
  info.message = std::move(message);
  info.status_code = status_code;
  if (code.is_string()) {
    info.code = code.get<std::string>();
  } else if (!code.is_null()) {
    info.code = code.dump();
  }
  // The code exactly as reported, for the error tables; and no response
  // object, since the error came inside a successful response.
  info.attributes = Json{{"code", code}, {"response", nullptr}};
  return info;
}

std::optional<int> parse_decimal_digits(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;  // Too many digits for an int: no status we could use.
  }
  return value;
}

}  // namespace

OpenAIEmbeddedError::OpenAIEmbeddedError(std::string message, morv_core::Json code,
                                         std::optional<int> status_code)
    : platform::RawProviderError(embedded_error_info(std::move(message), code, status_code)),
      raw_code_(std::move(code)) {}

std::optional<int> coerce_openai_status_code(const Json& value) {
  if (value.is_boolean()) {
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
      }
      return static_cast<int>(number);
    }
    auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    return static_cast<int>(number);
  }
  if (value.is_string()) {
    return parse_decimal_digits(value.get_ref<const std::string&>());
  }
  return std::nullopt;
}

OpenAIEmbeddedError build_openai_embedded_error(const std::optional<std::string>& message,
                                                const Json& code, const Json& status_code) {
  std::string text =
      message && !message->empty() ? *message : std::string(kEmbeddedErrorDefaultMessage);
  std::optional<int> status = coerce_openai_status_code(status_code);
  if (!status || *status == 0) {
    // Some providers put the HTTP status in `code` and send no status field.
    status = coerce_openai_status_code(code);
  }
  return OpenAIEmbeddedError(std::move(text), code, status);
}

std::optional<std::string> get_openai_model_id_path(std::string_view base_url) {
  std::string_view trimmed = base_url;
  while (!trimmed.empty() && trimmed.back() == '/') {
    trimmed.remove_suffix(1);
  }
  if (trimmed == OPENAI_DEFAULT_URL) {
    return std::nullopt;
  }
  return std::string(base_url);
}

}  // namespace morv_inference::utils
