// AWS Signature Version 4 for one HTTP request (header form).
//
// `sign` computes the canonical request, the string to sign and the signature
// of a request at a given time, and returns the headers to add to it:
// `X-Amz-Date`, `X-Amz-Security-Token` when the credentials carry a session
// token, `x-amz-content-sha256` when asked for, and `Authorization`. The clock
// is the caller's, so a signature can be reproduced.
//
//   platform::aws::SigningRequest request;
//   request.method = "POST";
//   request.path = "/model/m/converse";
//   request.headers = {{"Host", host}};
//   request.payload = body;
//   platform::aws::SigningOptions options;
//   options.region = "us-east-1";
//   options.service = "bedrock";
//   auto signed_request = platform::aws::sign(request, credentials, options, now);
//   for (auto& [name, value] : signed_request.headers) { /* ... add to the request ... */ }
//
// `path` is the path as it goes on the wire (already percent-encoded where a
// segment needs it); it is encoded once more for the canonical request, as
// every service but S3 expects. Query names and values are given decoded.
// Throws nothing beyond allocation failure.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/aws/credentials.hpp"

namespace platform::aws {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SigningRequest {
  std::string method;
  std::string path = "/";
  HeaderList query;
  // Every header given is signed (a repeated name is signed as one
  // comma-joined value), except those a proxy or client may change on the
  // way: User-Agent, Expect, X-Amzn-Trace-Id and any Authorization.
  HeaderList headers;
  std::string_view payload;
};

struct SigningOptions {
  std::string region;
  std::string service;
  // Removes "." and ".." segments and merges repeated slashes first.
  bool normalize_path = true;
  // Adds and signs `x-amz-content-sha256` with the payload hash.
  bool sign_payload_header = false;
};

struct SignedRequest {
  std::string canonical_request;
  std::string string_to_sign;
  // Lower-case hex.
  std::string signature;
  // The headers to add to the request, in the order to add them.
  HeaderList headers;
};

SignedRequest sign(const SigningRequest& request, const Credentials& credentials,
                   const SigningOptions& options, std::chrono::system_clock::time_point now);

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ (and '/' when
// `keep_slash`), with upper-case hex digits.
std::string uri_encode(std::string_view text, bool keep_slash);

}  // namespace platform::aws
