#include "morv_inference/utils/validation.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/url_validation.hpp"

namespace morv_inference::utils {
namespace {

using morv_core::Json;

const morv_core::Logger& module_logger() {
  static const morv_core::Logger logger =
      morv_core::LoggerManager().get_logger("morv_inference.utils.validation");
  return logger;
}

}  // namespace

std::string_view platform_identifier() {
#if defined(_WIN32)
  return "win32";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

void validate_os_on(std::string_view platform, const std::vector<std::string>& supported_os,
                    std::string_view module_name) {
  if (supported_os.empty()) {
    throw morv_core::OSError("The " + morv_core::py_repr_str(module_name) +
                             " is not supported on any operating system.");
  }
  std::string names;
  for (const auto& name : supported_os) {
    if (platform.starts_with(name)) {
      return;
    }
    names += names.empty() ? name : ", " + name;
  }
  throw morv_core::OSError("The " + morv_core::py_repr_str(module_name) +
                           " is only supported on the following systems: " + names + ".");
}

void validate_os(const std::vector<std::string>& supported_os, std::string_view module_name) {
  validate_os_on(platform_identifier(), supported_os, module_name);
}

void validate_os(std::string_view supported_os, std::string_view module_name) {
  validate_os(std::vector<std::string>{std::string(supported_os)}, module_name);
}

std::optional<TraceValue> to_trace_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return value.get<double>();
    default:
      return std::nullopt;
  }
}

Json validate_trace_attributes(const Json& trace_attributes, const morv_core::Logger& logger) {
  Json accepted = Json::object();
  if (!trace_attributes.is_object()) {
    return accepted;
  }
  for (const auto& [key, value] : trace_attributes.items()) {
    if (to_trace_value(value)) {
      accepted[key] = value;
      continue;
    }
    logger.warning("Skipping trace attribute " + morv_core::py_repr_str(key) +
                   " with unsupported value type '" + std::string(morv_core::py_type_name(value)) +
                   "'.");
  }
  return accepted;
}

bool is_valid_url(std::string_view text) {
  module_logger().warning(
      "morv_inference.utils.validation.is_valid_url is deprecated and will be removed in v0.7.0. "
      "Use morv_core.utils.is_valid_url (morv_core::is_valid_url) instead.");
  return morv_core::is_valid_url(text);
}

}  // namespace morv_inference::utils
