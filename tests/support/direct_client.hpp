// Client options for tests that talk to their own loopback servers.
//
//   platform::http::HttpClient client(morv_test::direct());
//
// The environment's proxy settings are not read, so a proxy configured on the
// machine that runs the tests never sits between a client and the test's own
// server.
#pragma once

#include "platform/http/http_client.hpp"

namespace morv_test {

inline platform::http::ClientOptions direct() {
  platform::http::ClientOptions options;
  options.trust_env = false;
  return options;
}

}  // namespace morv_test
