// A scripted HTTP/1.1 server on 127.0.0.1 for tests.
//
//   morv_test::FakeHttpServer server;                       // ephemeral port, own thread
//   server.route("POST", "/v1/chat", Reply::json({{"id", "x"}}));
//   server.route("GET", "/flaky", {Reply::status(503), Reply::json({})});  // one per request
//   server.route("POST", "/stream", Reply::sse({"data: a\n\n", "data: b\n\n"}).cut());
//   ... drive the client at server.url("/v1/chat") ...
//   EXPECT_EQ(server.last_request().body, R"({"model":"m"})");
//   EXPECT_EQ(server.accept_count(), 1u);
//   EXPECT_TRUE(server.wait_for_closed(1));                // the client closed it
//
// The server runs on its own thread with its own io_context, so tests may
// call it from any context. It keeps connections alive between requests,
// records every request (method, target, path, query, headers, body, the
// connection that carried it) and counts accepted and ended TCP connections. A route is
// a fixed reply, a sequence of replies (the last one repeats) or a handler.
// Unrouted requests get 404 with a JSON body. With `Options::tls` it serves
// HTTPS with a self-signed certificate made at start; clients trust it by
// adding `certificate_pem()`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/http/headers.hpp"

namespace morv_test {

struct RecordedRequest {
  std::string method;
  std::string target;  // as received: origin-form, or absolute-form through a forward proxy
  std::string path;    // target without the query
  std::string query;   // raw query text without "?"
  platform::http::Headers headers;
  std::string body;
  std::size_t connection = 0;   // 1 for the first accepted connection, and so on
  std::string tls_server_name;  // the SNI name the client sent, over TLS

  std::optional<std::string> header(std::string_view name) const { return headers.get(name); }
  // Decoded query parameters in order.
  std::vector<std::pair<std::string, std::string>> query_params() const;
  morv_core::Json json() const { return morv_core::Json::parse(body); }
};

struct Reply {
  enum class Action {
    kRespond,  // status line, headers, body
    kHang,     // read the request, never answer
    kClose,    // close the connection without answering
    kReset,    // reset the connection (RST) without answering
    kRaw,      // write `raw` as it is, then close
  };

  Action action = Action::kRespond;
  int status = 200;
  platform::http::Headers headers;
  std::string body;
  // Sent with chunked transfer coding, one chunk per element, when `chunked`.
  bool chunked = false;
  std::vector<std::string> chunks;
  // Close after the chunks without the terminating chunk: a stream cut mid-way.
  bool cut_stream = false;
  bool close_after = false;
  // Close after the response although it promised to keep the connection.
  bool drop_after = false;
  std::chrono::milliseconds delay{0};
  std::string raw;
  // Written right after the response on a connection kept open: a server
  // that answers more than it was asked.
  std::string trailing;
  // Sends the body even to a HEAD request.
  bool body_for_head = false;

  static Reply json(morv_core::Json body, int status = 200);
  static Reply text(std::string body, std::string content_type = "text/plain", int status = 200);
  static Reply with_status(int status, std::string body = "");
  static Reply redirect(int status, std::string location);
  static Reply stream(std::vector<std::string> chunks, std::string content_type);
  static Reply sse(std::vector<std::string> chunks);
  static Reply json_lines(std::vector<std::string> chunks);
  static Reply hang();
  static Reply close_connection();
  static Reply reset_connection();
  static Reply raw_bytes(std::string bytes);

  Reply& header(std::string name, std::string value);
  Reply& cut();
  Reply& closing();
  Reply& then_drop();
  Reply& after(std::chrono::milliseconds wait);
  Reply& followed_by(std::string bytes);
  Reply& with_body_for_head();
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeHttpServer {
 public:
  struct Options {
    bool tls = false;
    // Names in the self-signed certificate.
    std::vector<std::string> certificate_hosts = {"127.0.0.1", "localhost"};
  };

  FakeHttpServer();
  explicit FakeHttpServer(Options options);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  void route(std::string method, std::string path, Reply reply);
  void route(std::string method, std::string path, std::vector<Reply> sequence);
  void route(std::string method, std::string path, Handler handler);

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (https for a TLS server).
  std::string base_url() const;
  std::string url(const std::string& path) const;
  const std::string& certificate_pem() const;

  std::vector<RecordedRequest> requests() const;
  RecordedRequest last_request() const;
  std::size_t request_count() const;
  std::size_t accept_count() const;
  // Connections that ended: closed by the client, or by a reply that closes.
  std::size_t closed_count() const;
  // Waits until `count` connections ended; false when `limit` passed first.
  // The server notices a client's close a moment after the client made it.
  bool wait_for_closed(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // Stops serving and closes every connection; the destructor calls it.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace morv_test
