// An in-process xAI gRPC service on 127.0.0.1, answering from scripts.
//
//   morv_test::XaiServer server;
//   server.completion("xai/completions/text.json");   // next call's answer
//   server.chunks("xai/streams/text.jsonl");           // a stream, one chunk a line
//   server.status(14, "unavailable");                  // a failing call
//   ... point the client at server.address() ("127.0.0.1:<port>") ...
//   EXPECT_EQ(server.request(0)["model"], "grok-4");
//   server.hang({});
//   auto ended = morv_test::cancelled_after_calls(server, client.sample(request));
//
// Replies are given as the JSON form of the service's response messages
// (field names as in the .proto files) and are used in order of arrival, one
// per call, whatever the method; the last one repeats. Every call is
// recorded with its method, its request (JSON, enums by name), its
// authorization metadata and its deadline. `hang` sends its chunks and then
// holds the stream open until the client cancels it, which
// `wait_for_cancelled` reports. The file service is a store kept in memory
// (ids "file_1", "file_2", ...) that uses no scripted reply; it lists in
// pages as the service does (the request's limit, 100 when none, and a
// pagination token while more remain), and `hold_content` makes the next
// content call send its first piece and then wait for the client to cancel.
//
// With `Options::count_connections` the address is a relay in front of the
// service that counts the TCP connections clients open and end, so a test
// sees a client's channel go away:
//
//   morv_test::XaiServer server({.count_connections = true});
//   ... one client per call ...
//   EXPECT_TRUE(server.wait_for_closed(2));
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"

namespace morv_test {

struct XaiCall {
  std::string method;  // "GetCompletion", "GetCompletionChunk", ...
  morv_core::Json request;
  std::string authorization;
  // Seconds from the call's arrival to its deadline; nullopt without one.
  std::optional<double> deadline_seconds;
};

class XaiServer {
 public:
  struct Options {
    bool count_connections = false;
  };

  XaiServer();
  explicit XaiServer(Options options);
  ~XaiServer();
  XaiServer(const XaiServer&) = delete;
  XaiServer& operator=(const XaiServer&) = delete;

  std::string address() const;

  // A unary answer read from a fixture, or given inline.
  XaiServer& completion(const std::string& fixture);
  XaiServer& reply(morv_core::Json response);
  // A stream: one chunk per line of a JSON-lines fixture, or given inline.
  XaiServer& chunks(const std::string& fixture);
  XaiServer& stream(std::vector<morv_core::Json> chunks);
  // A failed call: the chunks first (streams only), then the status.
  XaiServer& status(int code, std::string message, std::vector<morv_core::Json> chunks = {});
  // A stream that sends its chunks and then waits for the client to cancel.
  XaiServer& hang(std::vector<morv_core::Json> chunks);

  // Blocks until a hanging call saw the client's cancellation; false when
  // none did within `limit` (a safety net, not a timing assumption).
  bool wait_for_cancelled(std::chrono::seconds limit = std::chrono::seconds(30));

  // Puts a file in the store without a call; returns its id.
  std::string add_file(std::string filename, std::string data);
  XaiServer& hold_content();
  std::size_t stored_file_count() const;

  // With `count_connections` only.
  std::size_t connection_count() const;
  // Blocks until `count` connections ended; false when none did within
  // `limit` (a safety net, not a timing assumption).
  bool wait_for_closed(std::size_t count,
                       std::chrono::seconds limit = std::chrono::seconds(30)) const;

  std::vector<XaiCall> calls() const;
  std::size_t call_count() const;
  // Completes once `count` calls reached the service, however long that
  // takes; it polls on the awaiting coroutine's executor.
  boost::asio::awaitable<void> until_calls(std::size_t count) const;
  morv_core::Json request(std::size_t index) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Runs `work` on an io_context of its own, cancels it once `calls` calls
// reached `server`, and returns how it ended: null when it finished first.
template <class T>
std::exception_ptr cancelled_after_calls(const XaiServer& server, boost::asio::awaitable<T> work,
                                         std::size_t calls = 1) {
  boost::asio::io_context context;
  boost::asio::cancellation_signal signal;
  std::exception_ptr outcome;
  boost::asio::co_spawn(
      context, std::move(work),
      boost::asio::bind_cancellation_slot(
          signal.slot(), [&outcome](std::exception_ptr error, auto&&...) { outcome = error; }));
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        co_await server.until_calls(calls);
        signal.emit(boost::asio::cancellation_type::terminal);
      },
      boost::asio::detached);
  context.run();
  return outcome;
}

// The lines of a JSON-lines fixture, each parsed.
std::vector<morv_core::Json> read_json_lines(const std::string& fixture);

}  // namespace morv_test
