// Checks shared by components and invokers.
//
// - `validate_os` stops a platform-bound component (microphone, speaker,
//   camera streamers) from starting on a platform it does not support. Names
//   match the platform identifier by prefix: "win" accepts "win32", "linux"
//   accepts "linux".
// - `validate_trace_attributes` keeps the scalar values a trace span can hold
//   (`TraceValue`: text, boolean, integer, float) and drops the rest with a
//   warning on the caller's logger.
// - `is_valid_url` is the old home of the URL check; it warns on every call
//   and forwards to `morv_core::is_valid_url`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"

namespace morv_inference::utils {

using TraceValue = std::variant<std::string, bool, std::int64_t, double>;

// "win32" on Windows, "linux" on Linux, "darwin" on macOS.
std::string_view platform_identifier();

// OSError "The '<module_name>' is only supported on the following systems:
// <names>." when no name prefixes the platform identifier, and "The
// '<module_name>' is not supported on any operating system." for no names.
void validate_os(const std::vector<std::string>& supported_os, std::string_view module_name);
void validate_os(std::string_view supported_os, std::string_view module_name);
// The same check against a given platform identifier.
void validate_os_on(std::string_view platform, const std::vector<std::string>& supported_os,
                    std::string_view module_name);

// A new mapping of the scalar entries of `trace_attributes` (an object or
// null), in their order.
morv_core::Json validate_trace_attributes(const morv_core::Json& trace_attributes,
                                          const morv_core::Logger& logger);

// The scalar as a `TraceValue`; nullopt for anything else.
std::optional<TraceValue> to_trace_value(const morv_core::Json& value);

// Deprecated: use `morv_core::is_valid_url`. Warns on every call, then gives
// that check's answer unchanged.
bool is_valid_url(std::string_view text);

}  // namespace morv_inference::utils
