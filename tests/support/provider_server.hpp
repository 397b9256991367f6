// A scripted provider API on 127.0.0.1, answering from recorded fixtures.
//
//   morv_test::ProviderServer server("/v1");
//   server.json("POST", "/responses", "openai/responses/text.json");
//   server.sse("POST", "/responses", "openai/streams/text.sse");
//   server.error("POST", "/responses", 429, "openai/errors/rate_limit.json");
//   ... point the client at server.base_url() ("http://127.0.0.1:<port>/v1") ...
//   EXPECT_EQ(server.body(0), R"({"model":"gpt-5-nano",...})");
//
// Paths are given relative to the API prefix. A route set again for the same
// method and path queues its reply after the earlier ones: the first request
// gets the first reply, the last reply repeats. SSE fixtures are sent one
// event per chunk (events are separated by a blank line), so clients see them
// arrive the way a provider streams them. Every request is recorded.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_http_server.hpp"

namespace morv_test {

class ProviderServer {
 public:
  explicit ProviderServer(std::string api_prefix = "/v1");

  // A JSON body read from a fixture (the bytes as recorded).
  ProviderServer& json(const std::string& method, const std::string& path,
                       const std::string& fixture, int status = 200);
  // A text/event-stream body read from a fixture, one event per chunk.
  ProviderServer& sse(const std::string& method, const std::string& path,
                      const std::string& fixture);
  // An error status with a JSON body read from a fixture.
  ProviderServer& error(const std::string& method, const std::string& path, int status,
                        const std::string& fixture);
  // Any scripted reply.
  ProviderServer& reply(const std::string& method, const std::string& path, Reply reply);

  std::string base_url() const;
  FakeHttpServer& http() noexcept { return server_; }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t request_count() const { return server_.request_count(); }
  // The body of the index-th request, byte for byte.
  std::string body(std::size_t index) const;
  RecordedRequest last_request() const { return server_.last_request(); }

  // The events of an SSE text, each with its terminating blank line.
  static std::vector<std::string> split_events(const std::string& text);

 private:
  FakeHttpServer server_;
  std::string prefix_;
  std::map<std::pair<std::string, std::string>, std::vector<Reply>> routes_;
};

}  // namespace morv_test
