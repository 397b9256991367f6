/*
 * Turns a numeric gRPC status and its message into the error that a failed call raises. The number
 * is mapped to a status name first, because that name serves both as the status text and as the
 * fallback message.
 */
#include "platform/xai/errors.hpp"

#include <array>

namespace platform::xai {

std::string status_code_name(int code) {
  // The position in this table is the gRPC status number, so the order must not change: entry 0 is
  // "OK" and entry 14 is "UNAVAILABLE".
  static constexpr std::array<std::string_view, 17> kNames = {"OK",
                                                              "CANCELLED",
                                                              "UNKNOWN",
                                                              "INVALID_ARGUMENT",
                                                              "DEADLINE_EXCEEDED",
                                                              "NOT_FOUND",
                                                              "ALREADY_EXISTS",
                                                              "PERMISSION_DENIED",
                                                              "RESOURCE_EXHAUSTED",
                                                              "FAILED_PRECONDITION",
                                                              "ABORTED",
                                                              "OUT_OF_RANGE",
                                                              "UNIMPLEMENTED",
                                                              "INTERNAL",
                                                              "UNAVAILABLE",
                                                              "DATA_LOSS",
                                                              "UNAUTHENTICATED"};
  // Tested while still signed, since the cast below would turn -1 into a huge index. Both -1 and
  // 17 give "UNKNOWN", the same text as status 2.
  if (code < 0 || code >= static_cast<int>(kNames.size())) {
    return "UNKNOWN";
  }
  return std::string(kNames[static_cast<std::size_t>(code)]);
}

RawProviderError rpc_error(int code, std::string message) {
  const std::string name = status_code_name(code);
  RawProviderErrorInfo info;
  info.class_path = std::string(kRpcErrorClassPath);
  // The name is copied rather than moved, as the next line still needs it.
  info.message = message.empty() ? name : std::move(message);
  info.grpc_status = "StatusCode." + name;
  // A gRPC error carries no HTTP response.
  info.attributes["response"] = nullptr;
  return RawProviderError(std::move(info));
}

}  // namespace platform::xai
