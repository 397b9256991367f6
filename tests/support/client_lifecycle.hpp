// Set-up of the tests of an invoker's client modes (ephemeral, persistent,
// shared from a manager) against a loopback provider server.
//
//   auto invoker = invoker_for(server, morv_test::with_client_config(
//                                          ClientConfig::create(ClientLifecycle::kPersistent)));
//   ...
//   EXPECT_EQ(morv_test::connections(server), (std::vector<std::size_t>{1, 1, 2}));
//
// `connections` takes any loopback server that keeps its requests
// (`ProviderServer`, `BedrockServer`): the connection each request came on,
// in order, 1 for the first one accepted.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "morv_inference/lm_invoker/lm_invoker_options.hpp"
#include "morv_inference/schema/config.hpp"

namespace morv_test {

inline morv_inference::lm_invoker::LMInvokerOptions with_client_config(
    std::shared_ptr<const morv_inference::schema::ClientConfig> config) {
  morv_inference::lm_invoker::LMInvokerOptions options;
  options.client_config = std::move(config);
  return options;
}

template <class Server>
std::vector<std::size_t> connections(const Server& server) {
  std::vector<std::size_t> result;
  for (const auto& request : server.requests()) {
    result.push_back(request.connection);
  }
  return result;
}

}  // namespace morv_test
