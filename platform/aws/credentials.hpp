// The AWS credentials and region a request is signed with.
//
// Each value comes from the caller's argument when one is given, otherwise
// from the environment the caller passes in (the process environment by
// default): `AWS_ACCESS_KEY_ID`, `AWS_SECRET_ACCESS_KEY`, `AWS_SESSION_TOKEN`,
// and `AWS_REGION` then `AWS_DEFAULT_REGION`. The secret key and the session
// token are held as `SecretString`s and print masked.
//
//   auto credentials = platform::aws::Credentials::resolve({});  // environment
//   auto region = platform::aws::resolve_region(std::nullopt);
//
// Throws `platform::RawProviderError` when a value is missing or unusable, so
// the failure reaches the caller the way any provider failure does:
// "botocore.exceptions.NoCredentialsError", "...PartialCredentialsError",
// "...NoRegionError", or "...InvalidRegionError" for a region that is not a
// host-name label.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/secret_string.hpp"

namespace platform::aws {

// Reads one environment variable; absent when it is unset or empty.
using Environment = std::function<std::optional<std::string>(std::string_view)>;

// The process environment.
Environment process_environment();

struct CredentialArguments {
  std::optional<std::string> access_key_id;
  std::optional<morv_core::SecretString> secret_access_key;
  std::optional<morv_core::SecretString> session_token;
};

struct Credentials {
  std::string access_key_id;
  morv_core::SecretString secret_access_key;
  std::optional<morv_core::SecretString> session_token;

  // Arguments first; only when neither key is given does the environment
  // supply the pair (and then its session token), so a key from one source
  // is never signed with a secret from another.
  static Credentials resolve(const CredentialArguments& arguments,
                             const Environment& environment = process_environment());
};

std::string resolve_region(const std::optional<std::string>& region,
                           const Environment& environment = process_environment());

}  // namespace platform::aws
