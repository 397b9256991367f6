// Shared set-up of the Gen AI client tests: options for a client that signs
// with an API key and talks to a loopback server.
//
//   Client client(genai_test::key_options(server));
//
// The environment is empty, so no variable of the machine running the tests
// changes what the client reads.
#pragma once

#include <optional>
#include <string_view>

#include "morv_core/secret_string.hpp"
#include "platform/google_genai/client.hpp"
#include "tests/support/fake_http_server.hpp"

namespace genai_test {

inline platform::google_genai::ClientOptions key_options(const morv_test::FakeHttpServer& server) {
  platform::google_genai::ClientOptions options;
  options.api_key = morv_core::SecretString("AIza-test-key");
  options.base_url = server.base_url();
  options.environment = [](std::string_view) { return std::nullopt; };
  return options;
}

}  // namespace genai_test
