/*
 * Scripts a fake HTTP server with replies read from fixture files. `json`, `sse` and `error` turn
 * a fixture into a reply and end in `reply`, which adds it to the list kept for that method and
 * path and registers the list with the server. Paths are stored without the API prefix, which is
 * added on registration and in `base_url`.
 */
#include "tests/support/provider_server.hpp"

#include <stdexcept>

#include "tests/support/fixtures.hpp"

namespace morv_test {

ProviderServer::ProviderServer(std::string api_prefix) : prefix_(std::move(api_prefix)) {}

ProviderServer& ProviderServer::reply(const std::string& method, const std::string& path,
                                      Reply reply) {
  // A reference to the stored list, so replies add up over calls; the server is handed the whole
  // list each time, not just the new reply.
  auto& queue = routes_[{method, path}];
  queue.push_back(std::move(reply));
  server_.route(method, prefix_ + path, queue);
  return *this;
}

ProviderServer& ProviderServer::json(const std::string& method, const std::string& path,
                                     const std::string& fixture, int status) {
  return reply(method, path, Reply::text(read_fixture(fixture), "application/json", status));
}

ProviderServer& ProviderServer::sse(const std::string& method, const std::string& path,
                                    const std::string& fixture) {
  return reply(method, path, Reply::sse(split_events(read_fixture(fixture))));
}

ProviderServer& ProviderServer::error(const std::string& method, const std::string& path,
                                      int status, const std::string& fixture) {
  return json(method, path, fixture, status);
}

std::string ProviderServer::base_url() const {
  return server_.base_url() + prefix_;
}

std::string ProviderServer::body(std::size_t index) const {
  auto all = server_.requests();
  if (index >= all.size()) {
    throw std::out_of_range("no request " + std::to_string(index) + " was recorded");
  }
  return all[index].body;
}

std::vector<std::string> ProviderServer::split_events(const std::string& text) {
  std::vector<std::string> events;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find("\n\n", start);
    if (end == std::string::npos) {
      // Text after the last blank line is kept as an event of its own.
      events.push_back(text.substr(start));
      break;
    }
    // The blank line stays with its event: `a\n\nb` gives `a\n\n` and `b`, and joining the events
    // restores the text.
    events.push_back(text.substr(start, end + 2 - start));
    start = end + 2;
  }
  return events;
}

}  // namespace morv_test
