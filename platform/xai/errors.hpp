// The errors of the xAI client, as its own client library raises them.
//
//   throw rpc_error(14, "failed to connect to all addresses");
//   // RawProviderError "grpc.aio.AioRpcError", grpc_status "StatusCode.UNAVAILABLE"
//
// Every failed call, whatever its status, is one class path; the status's
// text in `grpc_status` is what the error translation reads. The message is
// the service's status message, "<status name>" when it sent none.
#pragma once

#include <string>
#include <string_view>

#include "platform/raw_provider_error.hpp"

namespace platform::xai {

inline constexpr std::string_view kRpcErrorClassPath = "grpc.aio.AioRpcError";

// "UNAVAILABLE" for 14; "UNKNOWN" for a number gRPC does not define.
std::string status_code_name(int code);

// A failed call's error; `code` is the gRPC status number.
RawProviderError rpc_error(int code, std::string message);

}  // namespace platform::xai
