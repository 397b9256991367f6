/*
 * Exercises embedding through Snowflake's SQL API against servers on the loopback address. The
 * earlier tests use a fake server that answers in full, and check the statement and its bindings,
 * the address, the sign-in, polling and errors. The later ones use an account that begins an
 * answer and never finishes it, to see how calls end by deadline or cancellation. Those run their
 * calls on an `io_context` of the test's own and cancel them through signals, while the account
 * counts statements and closed connections on its own thread under a mutex. Where calls outnumber
 * workers, the workers must be drained before the counts are read.
 */
#include "morv_inference/em_invoker/snowflake_em_invoker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "morv_core/base64.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/run.hpp"
#include "tests/support/worker_pool.hpp"

namespace morv_inference::em_invoker {
namespace {

using boost::asio::ip::tcp;
using morv_core::Json;
using morv_test::Reply;

// Answers an AI_EMBED statement as the SQL API does: every value as text,
// the ARRAY column as JSON text, one row per bound text.
Reply embed_rows(const morv_test::RecordedRequest& request) {
  const Json body = request.json();
  Json data = Json::array();
  // Each text takes two bindings, the model name and then the text, so six bindings mean three
  // rows.
  const std::size_t count = body["bindings"].size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    // Bindings are numbered from 1, so text `i` sits under key 2i + 2: for `i` = 1 that is "4",
    // right after the model name under "3".
    const std::string text = body["bindings"][std::to_string(2 * i + 2)]["value"];
    // The vector's first number is the text's length, which lets a test see which text a row came
    // from: "bbb" gives 3 and 0.5. The line breaks inside the array text make sure it is parsed as
    // JSON and not matched by its layout.
    data.push_back({std::to_string(i), "[\n  " + std::to_string(text.size()) + ",\n  0.5\n]"});
  }
  return Reply::json({{"resultSetMetaData",
                       {{"numRows", count},
                        {"format", "jsonv2"},
                        {"rowType", Json::array({{{"name", "IDX"}, {"type", "fixed"}},
                                                 {{"name", "VECTOR"}, {"type", "array"}}})},
                        {"partitionInfo", Json::array({{{"rowCount", count}}})}}},
                      {"data", data},
                      {"code", "090001"},
                      {"statementStatusUrl", "/api/v2/statements/01b2?requestId=x"},
                      {"sqlState", "00000"},
                      {"statementHandle", "01b2"},
                      {"message", "Statement executed successfully."}});
}

// Signs in with an access token. `base_url` sends the requests to the fake server, whatever the
// account's name is.
Json pat_config(const morv_test::FakeHttpServer& server) {
  return Json{
      {"account", "xy12345"},  {"user", "ALICE"},   {"authenticator", "programmatic_access_token"},
      {"token", "pat-secret"}, {"warehouse", "WH"}, {"base_url", server.base_url()}};
}

TEST(SnowflakeEMInvokerTest, OneBoundStatementPerCall) {
  morv_test::FakeHttpServer server;
  server.route("POST", "/api/v2/statements", morv_test::Handler(embed_rows));
  auto invoker = SnowflakeEMInvoker::create("snowflake-arctic-embed-m-v1.5", pat_config(server));
  const auto vectors = morv_test::run(invoker->invoke_many({"a", "bbb", "a"}));
  // The repeated "a" comes back at both of its places: duplicates are not merged, and the results
  // follow the order of the input.
  EXPECT_EQ(vectors, (std::vector<Vector>{{1, 0.5}, {3, 0.5}, {1, 0.5}}));
  ASSERT_EQ(server.request_count(), 1u);
  const auto request = server.last_request();
  const Json body = request.json();
  // Three texts give three selects joined by `UNION ALL`, each with a fixed `idx`. The outer
  // `ORDER BY idx` is what ties rows to inputs, since SQL promises no order for a union. Model and
  // texts appear only as `?`.
  EXPECT_EQ(body["statement"],
            "SELECT idx, vector FROM (SELECT 0 AS idx, AI_EMBED(?, ?)::ARRAY AS vector UNION ALL "
            "SELECT 1 AS idx, AI_EMBED(?, ?)::ARRAY AS vector UNION ALL SELECT 2 AS idx, "
            "AI_EMBED(?, ?)::ARRAY AS vector) ORDER BY idx");
  const std::string model = "snowflake-arctic-embed-m-v1.5";
  // The model name is bound again for each text, because every `AI_EMBED(?, ?)` takes both its
  // arguments from the bindings.
  EXPECT_EQ(body["bindings"], (Json{{"1", {{"type", "TEXT"}, {"value", model}}},
                                    {"2", {{"type", "TEXT"}, {"value", "a"}}},
                                    {"3", {{"type", "TEXT"}, {"value", model}}},
                                    {"4", {{"type", "TEXT"}, {"value", "bbb"}}},
                                    {"5", {{"type", "TEXT"}, {"value", model}}},
                                    {"6", {{"type", "TEXT"}, {"value", "a"}}}}));
  EXPECT_EQ(body["warehouse"], "WH");
  EXPECT_EQ(request.header("Authorization"), "Bearer pat-secret");
  EXPECT_EQ(request.header("X-Snowflake-Authorization-Token-Type"), "PROGRAMMATIC_ACCESS_TOKEN");

  // Hyperparameters change nothing; a text that looks like SQL stays a value.
  morv_test::run(invoker->invoke_many({"'); DROP TABLE t; --"}, Json{{"dimensions", 3}}));
  EXPECT_EQ(server.last_request().json()["bindings"]["2"]["value"], "'); DROP TABLE t; --");
  // A connection per call, as the default client configuration asks.
  EXPECT_EQ(invoker->connections_made(), 2u);
}

TEST(SnowflakeEMInvokerTest, NoConnectionForAnEmptyListAndOneKeptForConcurrentCalls) {
  morv_test::FakeHttpServer server;
  server.route("POST", "/api/v2/statements", morv_test::Handler(embed_rows));
  auto invoker = SnowflakeEMInvoker::create("e5-base-v2", pat_config(server));
  // With no texts there is no select to send, so the call returns an empty list before it opens a
  // connection.
  EXPECT_TRUE(morv_test::run(invoker->invoke_many({})).empty());
  EXPECT_EQ(invoker->connections_made(), 0u);
  EXPECT_EQ(server.request_count(), 0u);

  EMInvokerOptions persistent;
  persistent.client_config =
      schema::ClientConfig::create(schema::ClientLifecycle::kPersistent, nullptr, nullptr);
  auto kept = SnowflakeEMInvoker::create("e5-base-v2", pat_config(server), persistent);
  // The closure is a temporary that the coroutine goes on using after its first suspension. It
  // lives long enough because `run` finishes the coroutine within this same statement.
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    std::vector<boost::asio::awaitable<std::vector<Vector>>> calls;
    for (int i = 0; i < 4; ++i) {
      // Lengths 1 to 4 make every answer different: the call with `i` = 2 sends "xxx" and must get
      // {3, 0.5}. An answer handed to the wrong call on the shared connection would show.
      calls.push_back(kept->invoke_many({std::string(i + 1, 'x')}));
    }
    const auto answers = co_await morv_core::parallel_gather(std::move(calls));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(answers[i], (std::vector<Vector>{{static_cast<double>(i + 1), 0.5}}));
    }
  }());
  EXPECT_EQ(kept->connections_made(), 1u);
  // One connection, yet four requests: sharing it does not merge the calls into fewer statements.
  EXPECT_EQ(server.request_count(), 4u);
}

// The connector's "host", "port" and "protocol" make the address; an
// account or host that is no Snowflake name is refused before any request,
// so that no token goes elsewhere.
TEST(SnowflakeEMInvokerTest, HostPortAndProtocolMakeTheAddressAndOnlyNamesAreTaken) {
  morv_test::FakeHttpServer server;
  server.route("POST", "/api/v2/statements", morv_test::Handler(embed_rows));
  const std::string port = std::to_string(server.port());
  // The same port is given first as a JSON number and then as a JSON string. Each pass sends one
  // request, which makes the two counted after the loop.
  for (const Json& given : {Json(std::stoi(port)), Json(port)}) {
    auto invoker = SnowflakeEMInvoker::create("e5-base-v2", {{"account", "xy12345"},
                                                             {"user", "ALICE"},
                                                             {"token", "pat-secret"},
                                                             {"host", "127.0.0.1"},
                                                             {"port", given},
                                                             {"protocol", "http"}});
    EXPECT_EQ(morv_test::run(invoker->invoke_one("abc")), (Vector{3, 0.5}));
  }
  EXPECT_EQ(server.request_count(), 2u);

  const Json base = {{"user", "ALICE"}, {"token", "pat-secret"}};
  // The entries ending in "/#" name the fake server that is running. Anything appended to them in
  // a URL would become a fragment, so the token would reach that server, and the request count at
  // the end would show it.
  const std::vector<std::pair<std::string, Json>> refused = {
      {"account", "127.0.0.1:" + port + "/#"},
      {"account", "evil.example/x?"},
      {"account", "a@b"},
      {"account", ""},
      {"host", "127.0.0.1:" + port + "/#"},
      {"host", "user@example.com"},
      {"host", ".example.com"},
      {"protocol", "ftp"},
      {"port", 0},
      {"port", 70000},
      {"port", "80/#"},
  };
  for (const auto& [name, value] : refused) {
    Json config = base;
    // The good account goes in before the tested setting, so the account rows overwrite it and the
    // other rows keep it. In the reverse order the account rows would be undone and nothing would
    // be refused.
    config["account"] = "xy12345";
    config[name] = value;
    EXPECT_THROW(SnowflakeEMInvoker::create("e5-base-v2", config), morv_core::ValueError)
        << name << " " << value.dump();
  }
  // Still the two requests of the first loop: none of the refused settings led to one.
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(SnowflakeEMInvokerTest, KeyPairJwtAndAsynchronousStatements) {
  morv_test::FakeHttpServer server;
  // A 202 answer means that the statement is still running and has to be asked for again through
  // its status address.
  server.route("POST", "/api/v2/statements",
               Reply::json({{"code", "333334"},
                            {"message", "Asynchronous execution in progress."},
                            {"statementHandle", "01b3"},
                            {"statementStatusUrl", "/api/v2/statements/01b3"}},
                           202));
  // The first poll is told to wait again and the second gets the row. With the POST that makes the
  // three requests counted at the end.
  server.route(
      "GET", "/api/v2/statements/01b3",
      std::vector<Reply>{Reply::json({{"code", "333334"}, {"statementHandle", "01b3"}}, 202),
                         Reply::json({{"data", Json::array({{"0", "[0.25, 0.75]"}})},
                                      {"statementHandle", "01b3"}})});
  // Only the private key is taken from this fixture; the rest of the Google account plays no part.
  const Json account = morv_core::parse_json(
      morv_test::read_fixture("google/service_account_jwt.json"))["service_account_json"];
  const Json config = {{"account", "xy12345.eu-west-1"},
                       {"user", "alice"},
                       {"private_key", account["private_key"]},
                       {"base_url", server.base_url()}};
  auto invoker = SnowflakeEMInvoker::create("e5-base-v2", config);
  EXPECT_EQ(morv_test::run(invoker->invoke_one("hi")), (Vector{0.25, 0.75}));
  const auto first = server.requests().front();
  EXPECT_EQ(first.header("X-Snowflake-Authorization-Token-Type"), "KEYPAIR_JWT");
  // Drops the seven characters of "Bearer ". If the header is missing, `substr` throws on the
  // empty string and the test fails here.
  const std::string jwt = first.header("Authorization").value_or("").substr(7);
  // A JWT is three parts joined by dots, header, claims and signature, so the claims lie between
  // the first dot and the second.
  const auto claims_start = jwt.find('.') + 1;
  const Json claims = morv_core::parse_json(
      morv_core::base64url_decode(
          jwt.substr(claims_start, jwt.find('.', claims_start) - claims_start))
          .value());
  // The region after the account's first dot is dropped and both names are upper-cased:
  // "xy12345.eu-west-1" and "alice" give "XY12345.ALICE".
  EXPECT_EQ(claims["sub"], "XY12345.ALICE");
  // The fingerprint `openssl pkey -pubout -outform DER | openssl dgst -sha256
  // -binary | base64` gives for the key.
  EXPECT_EQ(claims["iss"], "XY12345.ALICE.SHA256:1NaFiCJHsz60sKOvtlV4CHc9B/Guo6i913D9fQFOMn0=");
  // JWT times count seconds, so the token is valid for 59 minutes.
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 3540);
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(SnowflakeEMInvokerTest, FailuresAreTranslatedAndRetriedOnANewAttempt) {
  morv_test::FakeHttpServer server;
  server.route(
      "POST", "/api/v2/statements",
      Reply::json({{"code", "002003"}, {"message", "SQL compilation error: Unknown model"}}, 422));
  auto invoker = SnowflakeEMInvoker::create("nope", pat_config(server));
  // Only the common base class of the translated errors is asked for here, not a particular kind
  // of error.
  EXPECT_THROW(morv_test::run(invoker->invoke_one("a")), exceptions::BaseInvokerError);

  try {
    // This configuration is refused at creation, and the error's text must not repeat the password
    // it was given.
    SnowflakeEMInvoker::create("e5-base-v2",
                               {{"account", "a"}, {"user", "u"}, {"password", "hunter2"}});
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos);
  }
}

// A Snowflake account that takes a statement, starts its answer and stalls
// there; it then only waits for the client to close the connection.
class StallingAccount {
 public:
  StallingAccount() : listener_([this](tcp::socket socket) { return serve(std::move(socket)); }) {}
  // Called with each statement's request as it arrives, on the server's thread.
  explicit StallingAccount(std::function<void(const std::string&)> on_statement)
      : on_statement_(std::move(on_statement)),
        listener_([this](tcp::socket socket) { return serve(std::move(socket)); }) {}

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  bool has_statement() const {
    std::lock_guard lock(mutex_);
    return statements_ > 0;
  }
  // `serve` takes a single request from each connection, so this is also the number of connections
  // that have got as far as a statement.
  std::size_t statements() const {
    std::lock_guard lock(mutex_);
    return statements_;
  }
  // Until every statement taken has had its connection closed. Gives up
  // after a generous bound, so that a broken call fails the test.
  bool wait_for_close() const {
    std::unique_lock lock(mutex_);
    // Comparing the counters alone would hold at 0 == 0 before anything had arrived, hence the
    // first condition. The result is false if the time runs out first.
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [this] { return statements_ > 0 && closed_ == statements_; });
  }

 private:
  // Reads one request, counts it, begins an answer, then waits for the peer to leave. Every
  // operation puts its failure into `error` and throws nothing, so a closed connection ends the
  // loops normally and the last `note` is reached.
  boost::asio::awaitable<void> serve(tcp::socket socket) {
    std::string request;
    char buffer[4096];
    boost::system::error_code error;
    while (!error && !complete(request)) {
      const std::size_t got = co_await socket.async_read_some(
          boost::asio::buffer(buffer),
          boost::asio::redirect_error(boost::asio::use_awaitable, error));
      request.append(buffer, got);
    }
    // Runs before the count goes up and without the lock held. A test that has seen N statements
    // therefore knows that the callback has finished for each of them.
    if (on_statement_) {
      on_statement_(request);
    }
    note([this] { ++statements_; });
    // The status and headers are complete, but of the 4096 bytes announced only the beginning
    // follows, so the client has to go on waiting for the rest.
    const std::string start =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n"
        "{\"resultSetMetaData\": {\"numRows\": 1";
    co_await boost::asio::async_write(
        socket, boost::asio::buffer(start),
        boost::asio::redirect_error(boost::asio::use_awaitable, error));
    // Nothing more is sent. Reading is how the close is noticed: end of stream or a reset arrives
    // as an error and ends the loop.
    while (!error) {
      co_await socket.async_read_some(
          boost::asio::buffer(buffer),
          boost::asio::redirect_error(boost::asio::use_awaitable, error));
    }
    note([this] { ++closed_; });
  }

  // The head and the whole body its Content-Length announces.
  static bool complete(const std::string& request) {
    const std::size_t head_end = request.find("\r\n\r\n");
    if (head_end == std::string::npos) {
      return false;
    }
    // Header names may come in any case, so the head is lowered before the search. The body is not
    // touched.
    std::string head = request.substr(0, head_end);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t length = head.find("content-length:");
    // 15 is the length of "content-length:". `std::stoul` skips the space after it and stops at
    // the end of the line. A request without the header counts as having no body.
    const std::size_t body = length == std::string::npos ? 0 : std::stoul(head.substr(length + 15));
    // The 4 stands for the blank line's "\r\n\r\n": a head that ends at offset 100 with a body of
    // 20 bytes is whole at 124.
    return request.size() >= head_end + 4 + body;
  }

  template <typename Change>
  void note(Change change) {
    {
      // The lock is released before the waiters are woken, so they do not wake only to block on
      // it.
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  // Guards both counters, which the server's thread raises and the test's thread reads. Mutable
  // because the readers are const.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t statements_ = 0;
  // Trails `statements_`, which `serve` raises first for each connection. The two are equal once
  // every counted connection has ended.
  std::size_t closed_ = 0;
  std::function<void(const std::string&)> on_statement_;
  // Must stay the last member: it is then built after the mutex, counters and callback that
  // `serve` uses, and destroyed before them. Placed higher, a connection could touch members not
  // yet built or already gone.
  morv_test::LoopbackListener listener_;
};

// An invoker on the account whose network bound (an hour) never ends a call
// first, with `timeout` as its deadline.
std::shared_ptr<SnowflakeEMInvoker> stalled_invoker(const StallingAccount& account,
                                                    double timeout) {
  const Json config = {{"account", "xy12345"},    {"user", "ALICE"},
                       {"token", "pat-secret"},   {"warehouse", "WH"},
                       {"network_timeout", 3600}, {"base_url", account.base_url()}};
  EMInvokerOptions options;
  options.retry_config = Json{{"timeout", timeout}};
  return SnowflakeEMInvoker::create("e5-base-v2", config, options);
}

// A statement whose answer stalls: the call ends at its deadline, or when
// its caller cancels it, rather than when the network bound (here an hour)
// runs out, and the exchange behind it ends with it, closing its connection
// instead of waiting on.
TEST(SnowflakeEMInvokerTest, AStalledAnswerEndsAtTheDeadlineOrOnCancellation) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "deadline");
    StallingAccount account;
    // When the test cancels, the deadline is an hour away and cannot come first. In the other pass
    // the two seconds are all that ends the call.
    auto invoker = stalled_invoker(account, cancel ? 3600.0 : 2.0);

    boost::asio::io_context context;
    boost::asio::cancellation_signal stop;
    // Binding the slot to the completion token lets `stop.emit` reach this coroutine. Its vector
    // or its exception is kept in the future until `get`.
    auto call = boost::asio::co_spawn(
        context, invoker->invoke_one("a"),
        boost::asio::bind_cancellation_slot(stop.slot(), boost::asio::use_future));
    if (cancel) {
      boost::asio::co_spawn(
          context,
          [&]() -> boost::asio::awaitable<void> {
            // Cancelling earlier could end the call before its statement was sent, and there would
            // be no connection to see closed. The wait sleeps in steps because blocking would hold
            // up the context that also runs the call.
            while (!account.has_statement()) {
              co_await morv_core::sleep_for(0.01);
            }
            // `terminal` is the kind of cancellation that a spawned coroutine reacts to by
            // default.
            stop.emit(boost::asio::cancellation_type::terminal);
          },
          boost::asio::detached);
    }
    context.run();
    try {
      call.get();
      ADD_FAILURE() << "a stalled statement gave vectors";
    } catch (const boost::system::system_error& error) {
      // This handler has to come before the general one, as `system_error` is a `std::exception`
      // too. A cancelled call must end with the plain asio error and an overdue one with an error
      // that names its limit, so each handler also checks which pass it is in.
      EXPECT_TRUE(cancel) << error.what();
      EXPECT_EQ(error.code(), boost::asio::error::operation_aborted);
    } catch (const std::exception& error) {
      EXPECT_FALSE(cancel) << error.what();
      EXPECT_NE(std::string(error.what()).find("timed out after 2.0"), std::string::npos)
          << error.what();
    }
    // That the caller has its outcome says nothing about the connection, so the close is confirmed
    // from the account's side.
    EXPECT_TRUE(account.wait_for_close());
  }
}

// More calls than workers share one deadline against a stalled warehouse:
// it comes once every worker holds a statement and ends every call at once,
// as an outer timeout would. The statements that had a worker are stopped
// then, and the workers they free do not send those still waiting, whose
// callers have gone.
TEST(SnowflakeEMInvokerTest, StatementsWhoseCallersHaveGoneAreNeverSent) {
  const std::size_t workers = morv_core::worker_count();
  // At least nine calls more than workers, and never fewer than 24: 8 workers give max(24, 17) =
  // 24 calls, 32 workers give 41. Some calls are therefore always left without a worker.
  const std::size_t calls = std::max<std::size_t>(24, workers + 9);
  StallingAccount account;
  auto invoker = stalled_invoker(account, 3600.0);

  boost::asio::io_context context;
  // One signal for each call, since a slot holds a single handler. The vector has its full size
  // from the start because a signal can be neither copied nor moved.
  std::vector<boost::asio::cancellation_signal> deadline(calls);
  std::vector<std::future<Vector>> ended;
  for (std::size_t i = 0; i < calls; ++i) {
    ended.push_back(boost::asio::co_spawn(
        context, invoker->invoke_one("a"),
        boost::asio::bind_cancellation_slot(deadline[i].slot(), boost::asio::use_future)));
  }
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        // At this count every worker is held by a stalled answer, so the other calls cannot have
        // been sent: with 8 workers and 24 calls, 16 are waiting.
        while (account.statements() < workers) {
          co_await morv_core::sleep_for(0.01);
        }
        for (auto& each : deadline) {
          each.emit(boost::asio::cancellation_type::terminal);
        }
      },
      boost::asio::detached);
  context.run();
  for (auto& call : ended) {
    try {
      call.get();
      ADD_FAILURE() << "a stalled statement gave a vector";
    } catch (const boost::system::system_error& error) {
      EXPECT_EQ(error.code(), boost::asio::error::operation_aborted);
    }
  }

  // Workers that are still busy might yet send a queued statement, so the count below means
  // something only once they are idle.
  ASSERT_TRUE(morv_test::workers_drained());
  EXPECT_EQ(account.statements(), workers);
  EXPECT_TRUE(account.wait_for_close());
}

// More calls than workers, each with a deadline of its own, all falling due
// at one moment once every worker holds a statement: each statement the
// account receives names its call, and comes while that call still waits;
// the workers freed at the deadline send none of those queued.
TEST(SnowflakeEMInvokerTest, CallsWhoseDeadlinesFallTogetherSendNoStatementForACallerGone) {
  const std::size_t workers = morv_core::worker_count();
  const std::size_t calls = std::max<std::size_t>(24, workers + 9);
  // Atomic because the test's thread sets the flags while the account's callback reads them on its
  // own. Both variables are declared before `account`, so they outlive the callback that refers to
  // them.
  std::vector<std::atomic<bool>> ended(calls);
  std::atomic<std::size_t> sent_for_ended{0};
  StallingAccount account([&](const std::string& request) {
    for (std::size_t i = 0; i < calls; ++i) {
      // The quotes belong to the search text, so "call-1" is not found in the request of
      // "call-12".
      if (request.find("\"call-" + std::to_string(i) + "\"") != std::string::npos &&
          ended[i].load()) {
        ++sent_for_ended;
      }
    }
  });
  auto invoker = stalled_invoker(account, 3600.0);

  boost::asio::io_context context;
  std::vector<boost::asio::cancellation_signal> leave(calls);
  std::atomic<std::size_t> cancelled{0};
  for (std::size_t i = 0; i < calls; ++i) {
    // `i` is captured by value, since the loop has moved on by the time the coroutine runs.
    boost::asio::co_spawn(
        context,
        [&, i]() -> boost::asio::awaitable<void> {
          try {
            co_await invoker->invoke_one("call-" + std::to_string(i));
          } catch (const boost::system::system_error& error) {
            // Adds 1 or 0, so a call that ended with another error leaves the total short of
            // `calls` and fails the test.
            cancelled += error.code() == boost::asio::error::operation_aborted;
          }
          // Set on the cancelled path too, as soon as the call has ended. A statement naming this
          // call that arrives afterwards is counted as sent for a caller gone.
          ended[i] = true;
        },
        boost::asio::bind_cancellation_slot(leave[i].slot(), boost::asio::detached));
  }
  // Kept outside the coroutine that fills it, which ends before the timers are due. A timer
  // destroyed early completes its wait with an error, and the handler, which ignores the code,
  // would cancel its call too soon.
  std::vector<std::unique_ptr<boost::asio::steady_timer>> deadlines;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        while (account.statements() < workers) {
          co_await morv_core::sleep_for(0.01);
        }
        // Computed once for all the timers, so they fall due at the same instant although they are
        // set one after another.
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        for (std::size_t i = 0; i < calls; ++i) {
          auto& deadline =
              deadlines.emplace_back(std::make_unique<boost::asio::steady_timer>(context, due));
          deadline->async_wait([&leave, i](const boost::system::error_code&) {
            leave[i].emit(boost::asio::cancellation_type::terminal);
          });
        }
      },
      boost::asio::detached);
  context.run();

  ASSERT_TRUE(morv_test::workers_drained());
  // Every call ended by cancellation, those that held a worker and those still queued alike.
  EXPECT_EQ(cancelled.load(), calls);
  EXPECT_EQ(account.statements(), workers);
  EXPECT_EQ(sent_for_ended.load(), 0u);
  EXPECT_TRUE(account.wait_for_close());
}

}  // namespace
}  // namespace morv_inference::em_invoker
