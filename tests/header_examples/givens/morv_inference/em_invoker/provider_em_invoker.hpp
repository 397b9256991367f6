#pragma once

namespace client_management = morv_inference::client_management;

// A provider's platform client, as platform/<provider>/client.hpp declares one.
namespace platform::my {
struct ClientOptions {
  static ClientOptions read(const Json& kwargs);
};
class Client {
 public:
  explicit Client(ClientOptions options);
  awaitable<std::vector<std::vector<double>>> embed(const Json& body);
};
}  // namespace platform::my
