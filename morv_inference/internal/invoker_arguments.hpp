// The retry and client configurations every invoker family reads from its
// constructor arguments alike. Not for library users.
//
//   morv_core::RetryConfig retry = internal::build_retry_config(options.retry_config);
//   auto client = internal::client_config_from(options.client_config);
//
// Throws the records' own validation errors (`morv_core::ValueError`).
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "morv_core/json.hpp"
#include "morv_core/retry.hpp"
#include "morv_inference/schema/config.hpp"

namespace morv_inference::internal {

using RetryConfigArgument = std::variant<morv_core::RetryConfig, morv_core::Json>;
using ClientConfigArgument =
    std::variant<std::shared_ptr<const schema::ClientConfig>, morv_core::Json>;

// None (or JSON null): one attempt bounded by `INVOKER_DEFAULT_TIMEOUT`; a
// record: itself; a mapping: validated, with the record's own defaults.
morv_core::RetryConfig build_retry_config(const std::optional<RetryConfigArgument>& argument);

// None, a null record or JSON null: the default (ephemeral) configuration; a
// record: itself, so identity holds; a mapping: validated.
std::shared_ptr<const schema::ClientConfig> client_config_from(
    const std::optional<ClientConfigArgument>& argument);

}  // namespace morv_inference::internal
