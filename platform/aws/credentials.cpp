/*
 * Settles which keys and region to use, taking the caller's arguments before an injected
 * environment lookup. `Credentials::resolve` commits to one source for the whole key pair and
 * throws if that source holds only half of it. `resolve_region` takes the first region found and
 * checks its form before returning it. Failures are thrown as `RawProviderError` carrying a
 * botocore class path.
 */
#include "platform/aws/credentials.hpp"

#include "platform/provider/client_arguments.hpp"
#include "platform/raw_provider_error.hpp"

namespace platform::aws {

namespace {

RawProviderError error(std::string_view class_path, std::string message) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path);
  info.message = std::move(message);
  return RawProviderError(std::move(info));
}

// An empty argument counts as not given, so it falls back to the environment like an absent one.
bool given(const std::optional<std::string>& value) {
  return value && !value->empty();
}

bool given(const std::optional<morv_core::SecretString>& value) {
  return value && !value->empty();
}

// The region becomes part of the endpoint's host name: only the letters,
// digits and hyphens of real region names may reach it.
bool valid_region(std::string_view region) {
  // 63 is the longest label DNS allows, and a label may not begin or end with a hyphen.
  if (region.empty() || region.size() > 63 || region.front() == '-' || region.back() == '-')
    return false;
  // "us-east-1" passes; "us-east-1.x" fails on the dot, which would add a label to the host name.
  for (const char c : region)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

}  // namespace

Environment process_environment() {
  return &provider::environment_value;
}

Credentials Credentials::resolve(const CredentialArguments& arguments,
                                 const Environment& environment) {
  Credentials credentials;
  // One key is enough to choose the arguments: the missing half is an error, never filled from the
  // environment. A session token alone does not choose them, and is then ignored.
  if (given(arguments.access_key_id) || given(arguments.secret_access_key)) {
    if (!given(arguments.access_key_id) || !given(arguments.secret_access_key))
      throw error("botocore.exceptions.PartialCredentialsError",
                  given(arguments.access_key_id)
                      ? "Partial credentials found in explicit, missing: "
                        "aws_secret_access_key"
                      : "Partial credentials found in explicit, missing: "
                        "aws_access_key_id");
    credentials.access_key_id = *arguments.access_key_id;
    credentials.secret_access_key = *arguments.secret_access_key;
    if (given(arguments.session_token))
      credentials.session_token = arguments.session_token;
    return credentials;
  }
  // Only absence is tested below, which relies on the lookup's contract that an empty variable is
  // reported as absent.
  auto access_key_id = environment("AWS_ACCESS_KEY_ID");
  auto secret_access_key = environment("AWS_SECRET_ACCESS_KEY");
  if (!access_key_id && !secret_access_key)
    throw error("botocore.exceptions.NoCredentialsError", "Unable to locate credentials");
  // Exactly one key is missing here, so the one that is present tells which name to report.
  if (!access_key_id || !secret_access_key)
    throw error("botocore.exceptions.PartialCredentialsError",
                access_key_id ? "Partial credentials found in env, missing: "
                                "AWS_SECRET_ACCESS_KEY"
                              : "Partial credentials found in env, missing: AWS_ACCESS_KEY_ID");
  credentials.access_key_id = std::move(*access_key_id);
  credentials.secret_access_key = morv_core::SecretString(std::move(*secret_access_key));
  if (auto token = environment("AWS_SESSION_TOKEN"))
    credentials.session_token = morv_core::SecretString(std::move(*token));
  return credentials;
}

std::string resolve_region(const std::optional<std::string>& region,
                           const Environment& environment) {
  std::optional<std::string> found = given(region) ? region : environment("AWS_REGION");
  if (!found)
    found = environment("AWS_DEFAULT_REGION");
  if (found) {
    // The first region found is final: a malformed `AWS_REGION` throws even when
    // `AWS_DEFAULT_REGION` is well formed.
    if (!valid_region(*found))
      throw error("botocore.exceptions.InvalidRegionError",
                  "Provided region_name '" + *found + "' doesn't match a supported format.");
    return *found;
  }
  throw error("botocore.exceptions.NoRegionError", "You must specify a region.");
}

}  // namespace platform::aws
