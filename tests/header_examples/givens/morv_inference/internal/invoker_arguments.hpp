#pragma once

namespace internal = morv_inference::internal;
inline morv_core::Kwargs kwargs;
// An invoker's options, as em_invoker.hpp declares them.
struct InvokerOptions {
  std::optional<RetryConfigArgument> retry_config;
  std::optional<ClientConfigArgument> client_config;
};
inline InvokerOptions options;
