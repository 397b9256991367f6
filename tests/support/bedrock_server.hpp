// A Bedrock Runtime fake on 127.0.0.1 that answers only requests whose SigV4
// signature it can reproduce, and the event-stream framing it answers with.
//
//   morv_test::BedrockServer server({"AKIDEXAMPLE", "secret"});
//   server.converse("my-model", Reply::json(body));
//   server.converse_stream("my-model", BedrockServer::event_stream(
//       morv_test::read_chunks("bedrock/issue-13927-request-metadata.chunks.txt")));
//   ... point the client at server.endpoint_url() ...
//   EXPECT_EQ(server.requests()[0].json()["messages"], ...);
//
// Like the service, the fake signs each request again from what arrived (the
// signed header names, the date, the body) with the secret it was given, and
// answers a mismatch with 403 "InvalidSignatureException". Replies set again
// for the same operation queue after the earlier ones; the last one repeats.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "tests/support/fake_http_server.hpp"

namespace morv_test {

struct AwsTestCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string region = "us-east-1";
};

// Whether the request's Authorization header is the SigV4 signature of what
// arrived, under these credentials (a session token is taken from the
// request's own header) and the "bedrock" signing name.
bool sigv4_signature_holds(const RecordedRequest& request, const AwsTestCredentials& credentials);

// The 403 answer the service gives to a request it cannot verify.
Reply signature_mismatch();

// One recorded event per line, each {"<eventType>": payload}.
std::vector<morv_core::Json> read_chunks(const std::string& fixture);

// An `application/vnd.amazon.eventstream` message of each kind.
std::string event_frame(const std::string& event_type, const morv_core::Json& payload);
std::string exception_frame(const std::string& exception_type, const std::string& message);

class BedrockServer {
 public:
  explicit BedrockServer(AwsTestCredentials credentials);

  void converse(const std::string& model, Reply reply);
  void converse_stream(const std::string& model, Reply reply);

  // The frames of `events` ({"<eventType>": payload} each) as one body, sent
  // in pieces of `piece_size` bytes so that frames arrive split.
  static Reply event_stream(const std::vector<morv_core::Json>& events, std::size_t piece_size = 7);
  // Raw event-stream bytes, sent in pieces.
  static Reply event_stream_bytes(const std::string& body, std::size_t piece_size = 7);

  std::string endpoint_url() const { return http_.base_url(); }
  FakeHttpServer& http() noexcept { return http_; }
  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  std::size_t request_count() const { return http_.request_count(); }
  // How many requests failed the signature check.
  std::size_t rejected_count() const;

 private:
  void queue(const std::string& path, Reply reply);

  AwsTestCredentials credentials_;
  FakeHttpServer http_;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace morv_test
