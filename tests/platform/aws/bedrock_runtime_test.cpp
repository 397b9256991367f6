/*
 * Runs BedrockRuntimeClient end to end against a local HTTP fake and checks both sides of the
 * exchange: what the caller gets back and what the server recorded. The fake checks the SigV4
 * signature before it hands out the reply a test planned, so a successful answer also shows that
 * the request was signed correctly. Clock and environment are injected through the options, which
 * keeps timestamps, credentials and headers repeatable. Coroutine calls are driven by
 * morv_test::run, where failures surface as exceptions whose class path and message the tests
 * compare.
 */
#include "platform/aws/bedrock_runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "platform/aws/sigv4.hpp"
#include "platform/http/request.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/bedrock_server.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_core::SecretString;
using morv_test::FakeHttpServer;
using morv_test::RecordedRequest;
using morv_test::Reply;
using platform::RawProviderError;
using platform::aws::BedrockRuntimeClient;
using platform::aws::BedrockRuntimeOptions;

constexpr const char* kAccessKey = "AKIDEXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr const char* kModel = "us.amazon.nova-2-lite-v1:0";
// The colon of the model id is percent-encoded, so :0 becomes %3A0. Routes and recorded paths are
// compared in this escaped form.
constexpr const char* kModelPath = "/model/us.amazon.nova-2-lite-v1%3A0/converse";
// A fixed instant at 16:00:00 UTC. X-Amz-Date and the credential scope both derive from the clock,
// so the literal strings expected below hold only for this value.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1765900800));

// A Bedrock Runtime fake that answers only correctly signed requests.
void serve_converse(FakeHttpServer& server, Reply answer) {
  // The reply is captured by value because the handler runs after this function has returned and
  // its parameter is gone.
  server.route("POST", kModelPath, [answer](const RecordedRequest& request) {
    return morv_test::sigv4_signature_holds(request, {kAccessKey, kSecret})
               ? answer
               : morv_test::signature_mismatch();
  });
}

BedrockRuntimeOptions options_for(const FakeHttpServer& server) {
  BedrockRuntimeOptions options;
  options.credentials.access_key_id = kAccessKey;
  options.credentials.secret_access_key = SecretString(kSecret);
  options.region = "us-east-1";
  options.endpoint_url = server.base_url();
  options.clock = [] { return kNow; };
  // Finds no variable at all, so AWS settings on the machine that runs the tests cannot reach the
  // client through this hook.
  options.environment = [](std::string_view) { return std::nullopt; };
  return options;
}

// The model id travels in the URL and the other members form the body. The extra braces around the
// message and around the text block make one-element arrays. Member order matters, since the tests
// compare the body as text with messages ahead of inferenceConfig, which alphabetical order would
// swap.
Json converse_parameters() {
  return {{"modelId", kModel},
          {"messages", {{{"role", "user"}, {"content", {{{"text", "Hello"}}}}}}},
          {"inferenceConfig", {{"maxTokens", 64}}}};
}

Json recorded_response() {
  return Json::parse(
      morv_test::read_fixture("aws/amazon-bedrock-issue-11035-without-thinking.json"));
}

TEST(BedrockRuntime, ConverseSendsASignedBodyWithoutTheModelId) {
  FakeHttpServer server;
  serve_converse(server, Reply::json(recorded_response()));
  BedrockRuntimeClient client(options_for(server));
  const Json response = morv_test::run(client.converse(converse_parameters()));
  EXPECT_EQ(response, recorded_response());

  const auto request = server.last_request();
  EXPECT_EQ(request.path, kModelPath);
  EXPECT_EQ(request.body, R"({"messages":[{"role":"user","content":[{"text":"Hello"}]}],)"
                          R"("inferenceConfig":{"maxTokens":64}})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("X-Amz-Date"), "20251216T160000Z");
  EXPECT_FALSE(request.header("X-Amz-Security-Token"));
  const auto authorization = request.header("Authorization").value_or("");
  // rfind with position 0 can match only at the start, which makes this a prefix test. The
  // signature value after the prefix is left to the fake, which has already checked it.
  EXPECT_EQ(authorization.rfind("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20251216/us-east-1/"
                                "bedrock/aws4_request, SignedHeaders=content-type;host;x-amz-date, "
                                "Signature=",
                                0),
            0u)
      << authorization;
}

TEST(BedrockRuntime, ASessionTokenTravelsSigned) {
  FakeHttpServer server;
  serve_converse(server, Reply::json(recorded_response()));
  auto options = options_for(server);
  options.credentials.session_token = SecretString("FQoGZXIvYXdzEXAMPLE//token+");
  BedrockRuntimeClient client(std::move(options));
  morv_test::run(client.converse(converse_parameters()));
  const auto request = server.last_request();
  EXPECT_EQ(request.header("X-Amz-Security-Token"), "FQoGZXIvYXdzEXAMPLE//token+");
  // Signed header names are listed in alphabetical order, so the token comes directly after
  // x-amz-date. A token sent but not listed here would lie outside the signature.
  EXPECT_NE(request.header("Authorization")->find("x-amz-date;x-amz-security-token"),
            std::string::npos);
}

TEST(BedrockRuntime, CredentialsAndRegionFromTheEnvironment) {
  FakeHttpServer server;
  serve_converse(server, Reply::json(recorded_response()));
  BedrockRuntimeOptions options;
  options.endpoint_url = server.base_url();
  options.clock = [] { return kNow; };
  const std::map<std::string, std::string> environment = {{"AWS_ACCESS_KEY_ID", kAccessKey},
                                                          {"AWS_SECRET_ACCESS_KEY", kSecret},
                                                          {"AWS_DEFAULT_REGION", "us-east-1"}};
  // Names outside the map give nullopt, so us-east-1 can only have come from AWS_DEFAULT_REGION.
  // The lambda holds its own copy of the map, and the view is turned into a string because this
  // map type has no lookup by string_view.
  options.environment = [environment](std::string_view name) -> std::optional<std::string> {
    const auto found = environment.find(std::string(name));
    return found == environment.end() ? std::nullopt : std::optional(found->second);
  };
  BedrockRuntimeClient client(std::move(options));
  EXPECT_EQ(client.region(), "us-east-1");
  EXPECT_EQ(morv_test::run(client.converse(converse_parameters())), recorded_response());
}

TEST(BedrockRuntime, ServiceErrorsCarryTheirTypeStatusAndResponse) {
  const Json validation = Json::parse(
      morv_test::read_fixture("aws/amazon-bedrock-empty-message-validation-error.json"));
  struct Case {
    const char* name;
    Reply reply;
    std::string secret;
    std::string class_path;
    int status;
    std::string message;
  };
  // The error name comes from the x-amzn-errortype header or from the part of __type after the #,
  // so com.amazon.coral.availability#ThrottlingException gives ThrottlingException. A reply that
  // names nothing falls back to its status as the code, the text Unknown and the general
  // ClientError class. The wrong-secret case never receives its planned reply, because the fake
  // answers with the signature mismatch instead.
  const std::vector<Case> cases = {
      {"recorded validation error",
       Reply::json(validation["body"], 400)
           .header("x-amzn-errortype", validation["headers"]["x-amzn-errortype"]),
       kSecret, "botocore.errorfactory.ValidationException", 400,
       "An error occurred (ValidationException) when calling the Converse operation: The content "
       "field in the Message object at messages.1 is empty. Add a ContentBlock object to the "
       "content field and try again."},
      {"throttling named in the body",
       Reply::json({{"__type", "com.amazon.coral.availability#ThrottlingException"},
                    {"message", "Too many requests, please wait before trying again."}},
                   429),
       kSecret, "botocore.errorfactory.ThrottlingException", 429,
       "An error occurred (ThrottlingException) when calling the Converse operation: Too many "
       "requests, please wait before trying again."},
      {"a wrong secret", Reply::json(recorded_response()), "not-the-secret",
       "botocore.errorfactory.InvalidSignatureException", 403,
       "An error occurred (InvalidSignatureException) when calling the Converse operation: The "
       "request signature we calculated does not match the signature you provided. Check your AWS "
       "Secret Access Key and signing method."},
      {"an unnamed server error", Reply::text("<html>busy</html>", "text/html", 503), kSecret,
       "botocore.exceptions.ClientError", 503,
       "An error occurred (503) when calling the Converse operation: Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    serve_converse(server, c.reply);
    auto options = options_for(server);
    options.credentials.secret_access_key = SecretString(c.secret);
    BedrockRuntimeClient client(std::move(options));
    try {
      morv_test::run(client.converse(converse_parameters()));
      // Reached only when the call returns normally. Without it, a call that stopped throwing
      // would skip the catch block and the case would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const RawProviderError& error) {
      EXPECT_EQ(error.class_path(), c.class_path);
      EXPECT_EQ(error.status_code(), c.status);
      EXPECT_EQ(std::string(error.what()), c.message);
      EXPECT_EQ(error.attribute("response")["ResponseMetadata"]["HTTPStatusCode"], c.status);
    }
  }
}

// A model id is one path segment, whatever it holds: dots that would climb
// the path are escaped, and the request is signed as it is sent.
TEST(BedrockRuntime, AModelIdStaysOnePathSegment) {
  struct Case {
    std::string model;
    std::string path;
  };
  // A segment made only of one or two dots would be resolved away as a path step, so its dots
  // become %2E. In ../../x the escaped slashes already join everything into one ordinary segment,
  // ..%2F..%2Fx, and its dots can stay as they are.
  const std::vector<Case> cases = {{"..", "/model/%2E%2E/converse"},
                                   {".", "/model/%2E/converse"},
                                   {"../../x", "/model/..%2F..%2Fx/converse"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    FakeHttpServer server;
    // Registered per case because serve_converse is bound to the path of kModel. If the path were
    // escaped one way for signing and another for sending, this check would turn the answer into a
    // mismatch.
    server.route("POST", c.path, [](const RecordedRequest& request) {
      return morv_test::sigv4_signature_holds(request, {kAccessKey, kSecret})
                 ? Reply::json(recorded_response())
                 : morv_test::signature_mismatch();
    });
    BedrockRuntimeClient client(options_for(server));
    Json parameters = converse_parameters();
    parameters["modelId"] = c.model;
    EXPECT_EQ(morv_test::run(client.converse(parameters)), recorded_response());
    EXPECT_EQ(server.last_request().path, c.path);
  }
}

TEST(BedrockRuntime, BadCallsFailBeforeAnythingIsSent) {
  FakeHttpServer server;
  serve_converse(server, Reply::json(recorded_response()));
  BedrockRuntimeClient client(options_for(server));
  for (const Json& parameters :
       {Json{{"messages", Json::array()}}, Json{{"modelId", 7}}, Json{{"modelId", ""}}}) {
    SCOPED_TRACE(parameters.dump());
    try {
      morv_test::run(client.converse(parameters));
      ADD_FAILURE() << "no error";
    } catch (const RawProviderError& error) {
      EXPECT_EQ(error.class_path(), "botocore.exceptions.ParamValidationError");
    }
  }
  // The call after close uses valid parameters, so the closed client is the only reason left for
  // it to fail. The route was live all along, so a request that slipped out would have been
  // counted.
  client.close();
  EXPECT_THROW(morv_test::run(client.converse(converse_parameters())), morv_core::RuntimeError);
  EXPECT_EQ(server.request_count(), 0u);
}

constexpr const char* kStreamPath = "/model/us.amazon.nova-2-lite-v1%3A0/converse-stream";

Reply event_stream(const std::string& body) {
  return morv_test::BedrockServer::event_stream_bytes(body);
}

void serve_stream(FakeHttpServer& server, Reply answer) {
  server.route("POST", kStreamPath, [answer](const RecordedRequest& request) {
    return morv_test::sigv4_signature_holds(request, {kAccessKey, kSecret})
               ? answer
               : morv_test::signature_mismatch();
  });
}

std::vector<platform::aws::ConverseStreamEvent> read_events(BedrockRuntimeClient& client) {
  // The lambda captures by reference, and its coroutine refers to the closure object itself. Both
  // stay valid because the temporary closure lives until the full expression ends, after run has
  // returned.
  return morv_test::run(
      [&]() -> boost::asio::awaitable<std::vector<platform::aws::ConverseStreamEvent>> {
        auto stream = co_await client.converse_stream(converse_parameters());
        std::vector<platform::aws::ConverseStreamEvent> events;
        // An empty optional marks the end of the stream. An exception from next leaves through run
        // and takes the events gathered so far with it, so a test that needs those must collect
        // them itself.
        while (auto event = co_await stream.next())
          events.push_back(std::move(*event));
        co_return events;
      }());
}

TEST(BedrockRuntime, ConverseStreamYieldsTheRecordedEventsFromSplitFrames) {
  FakeHttpServer server;
  serve_stream(
      server,
      event_stream(morv_test::read_fixture("aws/converse_stream_redacted_content.eventstream")));
  BedrockRuntimeClient client(options_for(server));
  const auto events = read_events(client);

  const std::vector<Json> expected =
      morv_test::read_chunks("aws/amazon-bedrock-redacted-content.chunks.txt");
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    Json payload = events[i].json();
    payload.erase("p");  // the service's padding
    // Each expected chunk is an object with one member, the event type mapped to its payload, so
    // the decoded event is wrapped into that shape first. The outer parentheses keep the comma
    // inside the braces from splitting the macro argument.
    EXPECT_EQ((Json{{events[i].type, payload}}), expected[i]) << "event " << i;
  }
  EXPECT_EQ(server.last_request().header("Accept"), "application/vnd.amazon.eventstream");
  EXPECT_EQ(server.last_request().body,
            R"({"messages":[{"role":"user","content":[{"text":"Hello"}]}],)"
            R"("inferenceConfig":{"maxTokens":64}})");
}

// The text entries send, and sign, what the parameters' entries send.
TEST(BedrockRuntime, ABodyGivenAsTextGoesAsTheParametersWould) {
  FakeHttpServer server;
  serve_converse(server, Reply::json(recorded_response()));
  serve_stream(
      server,
      event_stream(morv_test::read_fixture("aws/converse_stream_redacted_content.eventstream")));
  BedrockRuntimeClient client(options_for(server));
  Json body = converse_parameters();
  body.erase("modelId");
  const std::string text = platform::http::compact_json(body);
  // Calls alternate between the two kinds, so requests 0 and 1 form the converse pair and 2 and 3
  // the stream pair. The streams are dropped unread, as only what was sent is compared.
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    co_await client.converse_answer(converse_parameters());
    EXPECT_EQ(Json::parse(co_await client.converse_answer_text(kModel, text)), recorded_response());
    co_await client.converse_stream(converse_parameters());
    co_await client.converse_stream_text(kModel, text);
  }());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t text_call : {1u, 3u}) {
    EXPECT_EQ(requests[text_call].target, requests[text_call - 1].target);
    // This covers Authorization and X-Amz-Date as well. They can be equal because the fixed clock
    // gives both calls the same timestamp, and so the same signature.
    EXPECT_EQ(requests[text_call].headers.fields(), requests[text_call - 1].headers.fields());
    EXPECT_EQ(requests[text_call].body, requests[text_call - 1].body);
  }

  // Flattens the outcome of a call into one string, so two entries can be compared by error kind
  // and message together. The call arrives as a function so that it starts inside the try block.
  const auto refusal = [&](auto call) {
    try {
      morv_test::run(call());
    } catch (const RawProviderError& error) {
      return error.class_path() + ": " + error.what();
    } catch (const morv_core::RuntimeError& error) {
      return std::string("RuntimeError: ") + error.what();
    }
    return std::string("<no error>");
  };
  const Json no_model = {{"modelId", ""}, {"messages", Json::array()}};
  // The first pass refuses an empty model id on an open client, the second on a closed one. In the
  // second there are two reasons to fail, and both entries must report the same one.
  for (int closed = 0; closed < 2; ++closed) {
    if (closed)
      client.close();
    EXPECT_EQ(refusal([&] { return client.converse_answer_text("", "{}"); }),
              refusal([&] { return client.converse_answer(no_model); }));
    EXPECT_EQ(refusal([&] { return client.converse_stream_text("", "{}"); }),
              refusal([&] { return client.converse_stream(no_model); }));
  }
  // Still the four requests from before: none of the eight refused calls reached the server.
  EXPECT_EQ(server.request_count(), 4u);
}

TEST(BedrockRuntime, AThrottlingFrameRaisesAfterTheEventsBeforeIt) {
  FakeHttpServer server;
  serve_stream(server,
               event_stream(morv_test::read_fixture("aws/converse_stream_throttled.eventstream")));
  BedrockRuntimeClient client(options_for(server));
  // Lives outside the coroutine, so the event types seen before the exception survive it.
  std::vector<std::string> seen;
  try {
    morv_test::run([&]() -> boost::asio::awaitable<void> {
      auto stream = co_await client.converse_stream(converse_parameters());
      while (auto event = co_await stream.next())
        seen.push_back(event->type);
    }());
    ADD_FAILURE() << "no error";
  } catch (const RawProviderError& error) {
    EXPECT_EQ(error.class_path(), "botocore.exceptions.EventStreamError");
    // The code keeps the spelling with a lower-case t, and the class is the general
    // EventStreamError, whereas a throttled converse call raises a ThrottlingException class of
    // its own.
    EXPECT_EQ(error.code(), "throttlingException");
    EXPECT_EQ(error.status_code(), 429);
    EXPECT_EQ(error.attribute("response")["ResponseMetadata"]["HTTPStatusCode"], 429);
    EXPECT_EQ(std::string(error.what()),
              "An error occurred (throttlingException) when calling the ConverseStream "
              "operation: Too many tokens, please wait before trying again.");
  }
  EXPECT_EQ(seen, std::vector<std::string>{"messageStart"});
}

TEST(BedrockRuntime, ABrokenStreamRaisesATransportError) {
  const std::string body =
      morv_test::read_fixture("aws/converse_stream_redacted_content.eventstream");
  std::string bad_crc = body;
  bad_crc[200] ^= 0x01;  // inside the second message
  struct Case {
    const char* name;
    Reply reply;
    std::string reason;
  };
  // Dropping 3 bytes cuts into the 4-byte checksum that closes the last message, so the payloads
  // are complete and only the end of the body reveals the loss.
  const std::vector<Case> cases = {
      {"bad checksum", event_stream(bad_crc), "checksum mismatch"},
      {"body ends inside a message", event_stream(body.substr(0, body.size() - 3)),
       "ended inside a message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    serve_stream(server, c.reply);
    BedrockRuntimeClient client(options_for(server));
    try {
      read_events(client);
      ADD_FAILURE() << "no error";
    } catch (const RawProviderError& error) {
      EXPECT_EQ(error.class_path(), "httpx.RemoteProtocolError");
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
}

TEST(BedrockRuntime, AnErrorStatusFailsTheStreamCall) {
  FakeHttpServer server;
  // The header name has other capitals than in the recorded case, and its value goes on after a
  // colon. The expected class keeps only ValidationException, the part before the colon.
  serve_stream(server, Reply::json({{"message", "The provided model identifier is invalid."}}, 400)
                           .header("x-amzn-ErrorType", "ValidationException:http://internal/"));
  BedrockRuntimeClient client(options_for(server));
  try {
    read_events(client);
    ADD_FAILURE() << "no error";
  } catch (const RawProviderError& error) {
    EXPECT_EQ(error.class_path(), "botocore.errorfactory.ValidationException");
    EXPECT_EQ(std::string(error.what()),
              "An error occurred (ValidationException) when calling the ConverseStream "
              "operation: The provided model identifier is invalid.");
  }
}

}  // namespace
