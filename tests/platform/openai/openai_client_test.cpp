/*
 * Checks how the client turns calls into HTTP requests and how replies, error statuses, broken
 * transport and event streams come back to the caller. Tests script a server, build a client from
 * options aimed at it and run one coroutine at a time to completion; several replies on one route
 * are used up in order, so the calls must follow the order of the script. The later tests cover
 * where the API key comes from, who owns the HTTP connections and how keyword arguments are
 * validated.
 */
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <cstdlib>

#include "morv_core/errors.hpp"
#include "platform/http/http_client.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/errors.hpp"
#include "platform/openai/responses.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_test::ProviderServer;
using morv_test::Reply;
using platform::RawProviderError;
using platform::openai::AsyncOpenAI;
using platform::openai::ClientOptions;
using platform::openai::RequestOptions;
using platform::openai::ServerEvent;

// Returns the options rather than a client, so a test can add headers, a timeout or a shared HTTP
// client before it constructs one.
ClientOptions options_for(const ProviderServer& server) {
  ClientOptions options;
  options.api_key = morv_core::SecretString("sk-test");
  options.base_url = server.base_url();
  return options;
}

using morv_test::raised_error;

TEST(OpenAIClient, CreateSendsBodyHeadersAndOptions) {
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/text.json");
  auto options = options_for(server);
  options.organization = "org-1";
  options.project = "proj-1";
  options.default_headers.set("X-Team", "core");
  AsyncOpenAI client(std::move(options));

  RequestOptions request;
  request.extra_headers.set("X-Trace", "t1");
  request.extra_query = {{"api-version", "preview"}};
  // Extra body fields are merged over the body by key. "input" is already there, so its value is
  // replaced where it stands; "metadata" is new and goes at the end.
  request.extra_body = {{"input", "replaced"}, {"metadata", {{"k", "v"}}}};
  Json body = {{"model", "gpt-5-nano"}, {"input", "Hi"}, {"stream", false}};
  Json response = morv_test::run(client.responses().create(body, request));

  EXPECT_EQ(response["id"], "resp_text_01");
  auto recorded = server.last_request();
  EXPECT_EQ(recorded.path, "/v1/responses");
  EXPECT_EQ(recorded.query, "api-version=preview");
  // Compared as text, which pins the key order: model, input, stream, then the added metadata.
  EXPECT_EQ(recorded.body,
            R"({"model":"gpt-5-nano","input":"replaced","stream":false,"metadata":{"k":"v"}})");
  EXPECT_EQ(recorded.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(recorded.header("OpenAI-Organization"), "org-1");
  EXPECT_EQ(recorded.header("OpenAI-Project"), "proj-1");
  EXPECT_EQ(recorded.header("X-Team"), "core");
  EXPECT_EQ(recorded.header("X-Trace"), "t1");
  EXPECT_EQ(recorded.header("Content-Type"), "application/json");
}

TEST(OpenAIClient, InputTokensCountPostsToItsPath) {
  ProviderServer server;
  server.json("POST", "/responses/input_tokens", "openai/responses/input_tokens.json");
  AsyncOpenAI client(options_for(server));
  Json count = morv_test::run(
      client.responses().input_tokens().count({{"model", "gpt-5-nano"}, {"input", "Hi"}}));
  EXPECT_EQ(count["input_tokens"], 42);
  // The body goes out as it was given, with no fields added.
  EXPECT_EQ(server.body(0), R"({"model":"gpt-5-nano","input":"Hi"})");
}

TEST(OpenAIClient, StatusErrorsCarryTheClientLibraryClassPaths) {
  struct Case {
    int status;
    std::string class_path;
  };
  // 500 and 503 share one class, while 418 has no class of its own and falls back to the general
  // status error.
  const std::vector<Case> cases = {
      {400, "openai.BadRequestError"},       {401, "openai.AuthenticationError"},
      {403, "openai.PermissionDeniedError"}, {404, "openai.NotFoundError"},
      {409, "openai.ConflictError"},         {422, "openai.UnprocessableEntityError"},
      {429, "openai.RateLimitError"},        {500, "openai.InternalServerError"},
      {503, "openai.InternalServerError"},   {418, "openai.APIStatusError"},
  };
  for (const auto& c : cases) {
    // A fresh server for each status, so that every case has a single scripted reply and none is
    // left over for the next.
    ProviderServer server;
    // The same rate-limit body is sent with every status. The class must therefore follow from the
    // status alone, while the error code is still read from the body.
    server.error("POST", "/responses", c.status, "openai/errors/rate_limit.json");
    AsyncOpenAI client(options_for(server));
    auto error = raised_error([&] { morv_test::run(client.responses().create({{"model", "m"}})); });
    EXPECT_EQ(error.class_path(), c.class_path) << c.status;
    EXPECT_EQ(error.status_code(), c.status);
    EXPECT_EQ(error.code(), "rate_limit_exceeded");
    ASSERT_TRUE(error.body().has_value());
    EXPECT_EQ((*error.body())["type"], "requests");
  }
}

TEST(OpenAIClient, StatusErrorMessagePrintsTheBodyAsTheClientLibraryDoes) {
  ProviderServer server;
  // These two replies answer the two calls below in turn: first a JSON error, then plain text from
  // something in front of the service.
  server.reply(
      "POST", "/responses",
      Reply::text(R"({"error":{"message":"Bad key","code":null}})", "application/json", 401));
  server.reply("POST", "/responses", Reply::text("upstream down", "text/plain", 502));
  AsyncOpenAI client(options_for(server));
  auto json_error = raised_error([&] {
    morv_test::run(client.responses().create({{"model", "m"}}));
  });
  // The message prints the whole parsed body in Python notation, with single quotes and None for
  // null, not as JSON.
  EXPECT_STREQ(json_error.what(),
               "Error code: 401 - {'error': {'message': 'Bad key', 'code': None}}");
  // A null code counts as no code and does not become an empty string or "null".
  EXPECT_FALSE(json_error.code().has_value());
  auto text_error = raised_error([&] {
    morv_test::run(client.responses().create({{"model", "m"}}));
  });
  // Text that is not JSON is appended to the status unchanged, and no parsed body is offered.
  EXPECT_STREQ(text_error.what(), "Error code: 502 - upstream down");
  EXPECT_FALSE(text_error.body().has_value());
}

// An error body nested past any real one is kept as text, not walked.
TEST(OpenAIClient, DeeplyNestedErrorBodyStaysText) {
  ProviderServer server;
  // 100000 opening and as many closing brackets form valid JSON, but code that recursed once per
  // level could exhaust the stack on it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  server.reply("POST", "/responses", Reply::text(deep, "application/json", 400));
  AsyncOpenAI client(options_for(server));
  auto error = raised_error([&] { morv_test::run(client.responses().create({{"model", "m"}})); });
  // Giving up on the body does not lose the error: the class still comes from the status 400.
  EXPECT_EQ(error.class_path(), "openai.BadRequestError");
  EXPECT_FALSE(error.body().has_value());
}

TEST(OpenAIClient, TransportFailuresBecomeConnectionAndTimeoutErrors) {
  ProviderServer server;
  server.reply("POST", "/responses", Reply::hang());
  auto options = options_for(server);
  // Short, because the server holds the request and this timeout is what ends the call.
  options.timeout = std::chrono::milliseconds(100);
  AsyncOpenAI client(std::move(options));
  auto timeout = raised_error([&] { morv_test::run(client.responses().create({{"model", "m"}})); });
  EXPECT_EQ(timeout.class_path(), "openai.APITimeoutError");
  EXPECT_STREQ(timeout.what(), "Request timed out.");

  // A second server, since the route on the first one is scripted to hang.
  ProviderServer closing;
  closing.reply("POST", "/responses", Reply::close_connection());
  AsyncOpenAI other(options_for(closing));
  auto connection = raised_error([&] {
    morv_test::run(other.responses().create({{"model", "m"}}));
  });
  EXPECT_EQ(connection.class_path(), "openai.APIConnectionError");
  EXPECT_STREQ(connection.what(), "Connection error.");
  // The connection ended before any reply, so there is no response to attach. The attribute can
  // still be read and is null.
  EXPECT_TRUE(connection.attribute("response").is_null());
}

// Opens the stream and reads it to the end inside one coroutine, since a
// stream's connection lives on the context that opened it.
boost::asio::awaitable<std::vector<ServerEvent>> read_stream(AsyncOpenAI& client, Json params) {
  auto stream = co_await client.responses().create_stream(std::move(params));
  std::vector<ServerEvent> out;
  // An empty optional marks the end of the stream. Failures arrive as exceptions, so they leave
  // this loop and the events gathered so far are discarded.
  while (auto event = co_await stream.next()) {
    out.push_back(std::move(*event));
  }
  co_return out;
}

// The parameters are copied into the coroutine, but the client is held by reference; that works
// because run() returns only after the coroutine is done.
std::vector<ServerEvent> stream_all(AsyncOpenAI& client, const Json& params) {
  return morv_test::run(read_stream(client, params));
}

TEST(OpenAIClient, StreamYieldsParsedEventsInOrder) {
  ProviderServer server;
  server.sse("POST", "/responses", "openai/streams/text.sse");
  AsyncOpenAI client(options_for(server));
  auto events = stream_all(client, {{"model", "m"}, {"input", "Hi"}, {"stream", true}});
  // Asserted, because the checks below index up to the last of the ten events.
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events[0].type(), "response.created");
  // An event without a delta gives an empty optional, which is distinct from a delta that is an
  // empty string.
  EXPECT_FALSE(events[0].delta_view().has_value());
  EXPECT_EQ(events[4].type(), "response.output_text.delta");
  // The trailing space is part of the text. Trimming it would run words together when the deltas
  // are joined.
  EXPECT_EQ(events[4].delta_view(), "Hello! ");
  EXPECT_EQ(events[9].type(), "response.completed");
  EXPECT_EQ(events[9].json()["response"]["id"], "resp_text_01");
  EXPECT_EQ(server.last_request().header("Accept"), "text/event-stream");
  EXPECT_EQ(server.body(0), R"({"model":"m","input":"Hi","stream":true})");
}

TEST(OpenAIClient, StreamEventsReadEscapedDeltasAndEndAtDone) {
  ProviderServer server;
  // Four pieces arrive: a delta event, a comment line, the end marker and one more event. The
  // comment yields nothing and [DONE] ends the stream, so the event after it is never delivered
  // and one remains.
  server.reply(
      "POST", "/responses",
      Reply::sse(
          {"data: {\"delta\":\"caf\\u00e9 \\\"q\\\"\",\"type\":\"response.output_text.delta\"}\n\n",
           ": keep-alive\n\n", "data: [DONE]\n\n", "data: {\"type\":\"after\"}\n\n"}));
  AsyncOpenAI client(options_for(server));
  auto events = stream_all(client, {{"model", "m"}, {"stream", true}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type(), "response.output_text.delta");
  EXPECT_EQ(events[0].delta_view(), "caf\xc3\xa9 \"q\"");
}

TEST(OpenAIClient, StreamFailures) {
  ProviderServer server;
  // One reply for each of the four calls below, used in this order. Moving a call without its
  // reply would pair it with the wrong failure.
  server.reply(
      "POST", "/responses",
      Reply::sse({"data: {\"type\":\"x\",\"error\":{\"message\":\"boom\",\"code\":\"e1\"}}\n\n"}));
  // One good event and then a broken connection. This must not look like a normal end, or the
  // caller would take a partial answer for a complete one.
  server.reply("POST", "/responses", Reply::sse({"data: {\"type\":\"a\"}\n\n"}).cut());
  server.error("POST", "/responses", 429, "openai/errors/rate_limit.json");
  server.reply("POST", "/responses", Reply::sse({"data: not json\n\n"}));
  AsyncOpenAI client(options_for(server));
  Json params = {{"model", "m"}, {"stream", true}};

  // The reply begins as a normal event stream, so there is no error status to choose a class from;
  // the message and the code come from the error object inside the event.
  auto embedded = raised_error([&] { stream_all(client, params); });
  EXPECT_EQ(embedded.class_path(), "openai.APIError");
  EXPECT_STREQ(embedded.what(), "boom");
  EXPECT_EQ(embedded.code(), "e1");

  auto cut = raised_error([&] { stream_all(client, params); });
  EXPECT_EQ(cut.class_path(), "openai.APIConnectionError");

  // Here the request itself is refused, and the streaming call raises the same status error as the
  // plain one.
  auto limited = raised_error([&] { stream_all(client, params); });
  EXPECT_EQ(limited.class_path(), "openai.RateLimitError");
  EXPECT_EQ(limited.status_code(), 429);

  // A payload that cannot be parsed surfaces as the core library's decode error.
  EXPECT_THROW(stream_all(client, params), morv_core::JSONDecodeError);
}

// The flag decides whether the reply is one JSON document or an event stream, so each operation
// refuses the value that belongs to the other. A missing flag does not count as true, and a body
// that is not an object is refused as well.
TEST(OpenAIClient, StreamFlagMustMatchTheOperation) {
  ProviderServer server;
  AsyncOpenAI client(options_for(server));
  EXPECT_THROW(morv_test::run(client.responses().create({{"model", "m"}, {"stream", true}})),
               morv_core::ValueError);
  EXPECT_THROW(morv_test::run(client.responses().create_stream({{"model", "m"}})),
               morv_core::ValueError);
  EXPECT_THROW(morv_test::run(client.responses().create(Json::array())), morv_core::TypeError);
  // All three calls were refused before anything went over the network.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(OpenAIClient, KeyComesFromTheArgumentElseTheEnvironment) {
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/text.json");
  // The key is left unset, not empty, so that the constructor turns to the environment. The
  // variable is shared by the whole process: it is cleared first so that a key on the developer's
  // machine cannot interfere, and cleared again at the end.
  ClientOptions options;
  options.base_url = server.base_url();

  ::unsetenv("OPENAI_API_KEY");
  // The failure comes from the constructor, before any request. The options are passed as a copy
  // because they are used again below.
  auto missing = raised_error([&] { AsyncOpenAI client(options); });
  EXPECT_EQ(missing.class_path(), "openai.OpenAIError");
  EXPECT_NE(std::string(missing.what()).find("OPENAI_API_KEY"), std::string::npos);

  ::setenv("OPENAI_API_KEY", "sk-env", 1);
  AsyncOpenAI client(options);
  morv_test::run(client.responses().create({{"model", "m"}}));
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer sk-env");

  // An empty key is the caller's choice for a server that needs none: sent
  // as no header at all, and never replaced by the environment's.
  options.api_key = morv_core::SecretString("");
  // The variable still holds sk-env at this point, which is what makes this a real test of the
  // empty key taking precedence.
  AsyncOpenAI keyless(options);
  morv_test::run(keyless.responses().create({{"model", "m"}}));
  ::unsetenv("OPENAI_API_KEY");
  // The header is absent altogether, not sent as "Bearer " with nothing after it.
  EXPECT_FALSE(server.last_request().header("Authorization").has_value());
}

TEST(OpenAIClient, CloseEndsOwnConnectionsButLeavesACallersClientOpen) {
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/text.json");
  AsyncOpenAI own(options_for(server));
  morv_test::run(own.close());
  EXPECT_TRUE(own.is_closed());
  // A closed client does not quietly open a new connection; later calls fail.
  EXPECT_THROW(morv_test::run(own.responses().create({{"model", "m"}})), morv_core::RuntimeError);

  auto shared = std::make_shared<platform::http::HttpClient>();
  auto options = options_for(server);
  // A client that is handed an HTTP client borrows it. Others may share it, so closing the
  // borrower must leave it open.
  options.http_client = shared;
  AsyncOpenAI borrowing(std::move(options));
  morv_test::run(borrowing.close());
  EXPECT_FALSE(shared->is_closed());
}

TEST(OpenAIClient, OptionsFromKeywordArguments) {
  auto options = ClientOptions::from_json({{"api_key", "sk-1"},
                                           {"base_url", "http://h/v1"},
                                           {"timeout", 2.5},
                                           {"max_retries", 0},
                                           {"default_headers", {{"X-A", "1"}}}});
  EXPECT_EQ(options.api_key->reveal(), "sk-1");
  EXPECT_EQ(options.base_url, "http://h/v1");
  // The keyword argument is in seconds and may be fractional: 2.5 becomes 2500 milliseconds.
  EXPECT_EQ(options.timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(options.default_headers.get("X-A"), "1");
  EXPECT_THROW(ClientOptions::from_json({{"retries", 1}}), morv_core::TypeError);
  // Parsing accepts a retry count of 2, since it is a valid integer. It is the client's
  // constructor that refuses anything but 0.
  auto retrying = ClientOptions::from_json({{"api_key", "k"}, {"max_retries", 2}});
  EXPECT_THROW(AsyncOpenAI{retrying}, morv_core::ValueError);
}

// The keyword arguments are refused as the client library refuses them.
TEST(OpenAIClient, ArgumentErrorsNameTheClientAndTheArgument) {
  // Each entry pairs one bad argument with the exact message it must give. The timeout of -1 has
  // the right type but the wrong range, and the second header case names the header at fault, not
  // the argument that holds it.
  const std::pair<morv_core::Json, std::string> cases[] = {
      {{{"project", 1}}, "AsyncOpenAI argument 'project' must be a string or None"},
      {{{"timeout", -1}}, "AsyncOpenAI argument 'timeout' must be a non-negative number"},
      {{{"max_retries", "0"}}, "AsyncOpenAI argument 'max_retries' must be an integer"},
      {{{"default_headers", "X-A"}}, "AsyncOpenAI argument 'default_headers' must be a mapping"},
      {{{"default_headers", {{"X-A", 1}}}}, "AsyncOpenAI default header 'X-A' must be a string"},
      {{{"retries", 1}}, "AsyncOpenAI.__init__() got an unexpected keyword argument 'retries'"},
      {morv_core::Json::array(), "AsyncOpenAI keyword arguments must be a mapping"},
  };
  for (const auto& [kwargs, message] : cases) {
    try {
      ClientOptions::from_json(kwargs);
      // Reached only if the arguments were accepted. Without it, a case that raised nothing would
      // pass unnoticed.
      ADD_FAILURE() << "accepted " << kwargs.dump();
    } catch (const morv_core::TypeError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  ClientOptions retrying;
  retrying.api_key = morv_core::SecretString("k");
  retrying.max_retries = 1;
  // Caught by hand, because EXPECT_THROW checks the type but gives no access to the message.
  try {
    AsyncOpenAI client(std::move(retrying));
    ADD_FAILURE() << "a retrying client was built";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(
        error.what(),
        "AsyncOpenAI does not retry; max_retries must be 0, retries belong to the caller.");
  }
}

}  // namespace
