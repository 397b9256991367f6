// The connection identity that a `ClientManager` compares before it shares a
// client, built so that a credential never sits in it as text.
//
//   ClientIdentity identity = identity_with_secret(client_kwargs, "api_key", api_key);
//   // in the invoker: register_client(client_config(), std::move(identity), model_id_);
//
// Two invokers with different keys must never share a client (the second
// would send the first one's key), yet the identity is kept by the manager and
// shown by `tracked_clients()`. The secret enters it as a SHA-1 digest: equal
// keys give equal identities, and the identity reveals nothing of the key.
// Nothing here throws.
#pragma once

#include <optional>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/client_management/client_manager.hpp"

namespace morv_inference::client_management {

// `kwargs` (an object; anything else counts as empty) with `name` set to the
// secret's digest ("sha1:<hex>"), or to null when there is no secret.
ClientIdentity identity_with_secret(morv_core::Json kwargs, std::string_view name,
                                    const std::optional<morv_core::SecretString>& secret);

}  // namespace morv_inference::client_management
