#include <gtest/gtest.h>
#include <simdjson.h>

#include <boost/asio/awaitable.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/anthropic/errors.hpp"
#include "platform/anthropic/messages.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/read_in_place.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_test::ProviderServer;
using morv_test::Reply;
using platform::RawProviderError;
using platform::anthropic::AsyncAnthropic;
using platform::anthropic::ClientOptions;
using platform::anthropic::MessageStream;
using platform::anthropic::MessageStreamEvent;

ClientOptions options_for(const ProviderServer& server) {
  ClientOptions options;
  options.api_key = morv_core::SecretString("sk-ant-test");
  options.base_url = server.base_url();
  return options;
}

using morv_test::raised_error;

boost::asio::awaitable<std::vector<MessageStreamEvent>> drain(AsyncAnthropic& client, Json params) {
  MessageStream stream = co_await client.beta().messages().stream(std::move(params));
  std::vector<MessageStreamEvent> events;
  while (auto event = co_await stream.next()) {
    events.push_back(std::move(*event));
  }
  co_return events;
}

std::vector<MessageStreamEvent> stream_fixture(const std::string& fixture) {
  ProviderServer server("");
  server.sse("POST", "/v1/messages", fixture);
  AsyncAnthropic client(options_for(server));
  Json params = {{"model", "claude-sonnet-4-6"}, {"max_tokens", 64}, {"messages", Json::array()}};
  return morv_test::run(drain(client, params));
}

const MessageStreamEvent& last_of(const std::vector<MessageStreamEvent>& events,
                                  const std::string& type) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->type == type)
      return *it;
  }
  throw std::runtime_error("no " + type + " event");
}

TEST(AnthropicClient, CreateSendsHeadersQueryAndBodyWithoutRequestOptions) {
  ProviderServer server("");
  server.json("POST", "/v1/messages",
              "anthropic/recorded/anthropic-issue-11719-quoted-tool-input.json");
  auto options = options_for(server);
  options.default_headers.set("X-Team", "core");
  AsyncAnthropic client(std::move(options));

  Json params = {{"model", "claude-sonnet-4-6"},
                 {"messages", Json::array({{{"role", "user"}, {"content", "Hi"}}})},
                 {"betas", {"files-api-2025-04-14", "code-execution-2025-08-25"}},
                 {"max_tokens", 2048},
                 {"extra_headers", {{"X-Trace", "t1"}}},
                 {"extra_body", {{"metadata", {{"user_id", "u1"}}}}}};
  Json message = morv_test::run(client.beta().messages().create(params));

  EXPECT_EQ(message["content"][0]["input"]["tasks"][0]["type"], "feature");
  auto request = server.last_request();
  EXPECT_EQ(request.path, "/v1/messages");
  EXPECT_EQ(request.query, "beta=true");
  EXPECT_EQ(request.header("x-api-key"), "sk-ant-test");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("anthropic-beta"), "files-api-2025-04-14,code-execution-2025-08-25");
  EXPECT_EQ(request.header("X-Team"), "core");
  EXPECT_EQ(request.header("X-Trace"), "t1");
  EXPECT_FALSE(request.header("Authorization"));
  EXPECT_EQ(server.body(0),
            R"({"model":"claude-sonnet-4-6","messages":[{"role":"user","content":"Hi"}],)"
            R"("max_tokens":2048,"metadata":{"user_id":"u1"}})");
}

TEST(AnthropicClient, KeyComesFromTheEnvironmentAndItsAbsenceNamesTheVariable) {
  const char* saved = std::getenv("ANTHROPIC_API_KEY");
  std::string kept = saved ? saved : "";
  ::unsetenv("ANTHROPIC_API_KEY");
  try {
    AsyncAnthropic client;
    ADD_FAILURE() << "no error";
  } catch (const morv_core::TypeError& error) {
    EXPECT_NE(std::string(error.what()).find("ANTHROPIC_API_KEY"), std::string::npos);
  }

  ProviderServer server("");
  server.json("POST", "/v1/messages/count_tokens", "anthropic/messages/count_tokens.json");
  ::setenv("ANTHROPIC_API_KEY", "sk-ant-env", 1);
  ClientOptions options;
  options.base_url = server.base_url();
  AsyncAnthropic client(std::move(options));
  Json count = morv_test::run(client.beta().messages().count_tokens(
      {{"model", "claude-sonnet-4-6"}, {"messages", Json::array()}}));
  if (saved) {
    ::setenv("ANTHROPIC_API_KEY", kept.c_str(), 1);
  } else {
    ::unsetenv("ANTHROPIC_API_KEY");
  }
  EXPECT_EQ(count["input_tokens"], 2095);
  EXPECT_EQ(server.last_request().header("x-api-key"), "sk-ant-env");
  EXPECT_EQ(server.last_request().target, "/v1/messages/count_tokens?beta=true");
}

TEST(AnthropicClient, RefusesRetriesAndUnknownArguments) {
  EXPECT_THROW(ClientOptions::from_json({{"api_key", "k"}, {"retries", 2}}), morv_core::TypeError);
  auto options = ClientOptions::from_json({{"api_key", "k"}, {"max_retries", 2}});
  EXPECT_THROW(AsyncAnthropic{std::move(options)}, morv_core::ValueError);
  // A count past `int` is still a request for retries, never one for none.
  for (const Json& count :
       {Json(4294967296LL), Json(-4294967296LL), Json(18446744073709551615ULL)}) {
    auto wide = ClientOptions::from_json({{"api_key", "k"}, {"max_retries", count}});
    EXPECT_THROW(AsyncAnthropic{std::move(wide)}, morv_core::ValueError) << count.dump();
  }
}

// The keyword and request arguments are refused as the client library
// refuses them.
TEST(AnthropicClient, ArgumentErrorsNameTheClientAndTheArgument) {
  const auto refusal = [](Json kwargs, bool per_request) -> std::string {
    try {
      if (per_request) {
        platform::anthropic::RequestOptions::take_from(kwargs);
      } else {
        ClientOptions::from_json(kwargs);
      }
    } catch (const morv_core::TypeError& error) {
      return error.what();
    }
    return "<accepted>";
  };
  EXPECT_EQ(refusal({{"base_url", 1}}, false),
            "AsyncAnthropic argument 'base_url' must be a string or None");
  EXPECT_EQ(refusal({{"timeout", "1"}}, false),
            "AsyncAnthropic argument 'timeout' must be a non-negative number");
  EXPECT_EQ(refusal({{"default_headers", {{"X-A", true}}}}, false),
            "Anthropic header 'X-A' must be a string");
  EXPECT_EQ(refusal({{"retries", 1}}, false),
            "AsyncAnthropic.__init__() got an unexpected keyword argument 'retries'");
  EXPECT_EQ(refusal({{"extra_headers", "X-A"}}, true),
            "Anthropic argument 'extra_headers' must be a mapping");
  EXPECT_EQ(refusal({{"timeout", -2}}, true),
            "Anthropic request argument 'timeout' must be a non-negative number");
}

TEST(AnthropicClient, StatusesRaiseTheClassesOfTheClientLibrary) {
  struct Case {
    int status;
    const char* class_path;
  };
  const std::vector<Case> cases = {
      {400, "anthropic.BadRequestError"},
      {401, "anthropic.AuthenticationError"},
      {403, "anthropic.PermissionDeniedError"},
      {404, "anthropic.NotFoundError"},
      {409, "anthropic.ConflictError"},
      {413, "anthropic.RequestTooLargeError"},
      {422, "anthropic.UnprocessableEntityError"},
      {429, "anthropic.RateLimitError"},
      {500, "anthropic.InternalServerError"},
      {503, "anthropic.ServiceUnavailableError"},
      {529, "anthropic.OverloadedError"},
      {418, "anthropic.APIStatusError"},
  };
  for (const auto& c : cases) {
    ProviderServer server("");
    server.error("POST", "/v1/messages", c.status, "anthropic/errors/overloaded.json");
    AsyncAnthropic client(options_for(server));
    auto error = raised_error([&] {
      morv_test::run(client.beta().messages().create({{"model", "m"}, {"max_tokens", 1}}));
    });
    EXPECT_EQ(error.class_path(), c.class_path) << c.status;
    EXPECT_EQ(error.status_code(), c.status);
    // The whole body, so the inner "type" is readable as the error tables expect.
    ASSERT_TRUE(error.body());
    EXPECT_EQ((*error.body())["error"]["type"], "overloaded_error");
  }
}

TEST(AnthropicClient, StatusErrorMessagePrintsTheBody) {
  ProviderServer server("");
  server.error("GET", "/v1/models/claude-nonexistent", 404,
               "anthropic/errors/not_found_model.json");
  AsyncAnthropic client(options_for(server));
  auto error =
      raised_error([&] { morv_test::run(client.models().retrieve("claude-nonexistent")); });
  EXPECT_EQ(std::string(error.what()),
            "Error code: 404 - {'type': 'error', 'error': {'type': 'not_found_error', 'message': "
            "'model: claude-nonexistent'}, 'request_id': 'req_011CfNotFound0001'}");
}

// A timeout too long to count in milliseconds waits as long as the call
// takes, where it used to round to a negative deadline.
TEST(AnthropicClient, AHugeTimeoutWaitsForTheAnswer) {
  ProviderServer server("");
  server.json("GET", "/v1/models/claude-sonnet-4-6", "anthropic/models/claude-sonnet-4-6.json");
  auto options = ClientOptions::from_json({{"api_key", "sk-ant-test"}, {"timeout", 1e300}});
  EXPECT_GT(options.timeout, std::chrono::hours(24 * 365));
  options.base_url = server.base_url();
  AsyncAnthropic client(std::move(options));
  Json model = morv_test::run(client.models().retrieve("claude-sonnet-4-6"));
  EXPECT_EQ(model["max_input_tokens"], 1000000);
  Json per_request = {{"timeout", 1e300}};
  EXPECT_GT(platform::anthropic::RequestOptions::take_from(per_request).timeout,
            std::chrono::hours(24 * 365));
}

TEST(AnthropicClient, ModelsRetrieveReadsTheModelRecord) {
  ProviderServer server("");
  server.json("GET", "/v1/models/claude-sonnet-4-6", "anthropic/models/claude-sonnet-4-6.json");
  AsyncAnthropic client(options_for(server));
  Json model = morv_test::run(client.models().retrieve("claude-sonnet-4-6"));
  EXPECT_EQ(model["max_input_tokens"], 1000000);
  EXPECT_EQ(server.last_request().target, "/v1/models/claude-sonnet-4-6");
}

// A model id given by a caller stays one path segment: ".." reaches no other
// route and a blank is not written as "+".
TEST(AnthropicClient, ModelsRetrieveKeepsTheIdInItsPathSegment) {
  ProviderServer server("");
  server.json("GET", "/v1/models/%2E%2E", "anthropic/models/claude-sonnet-4-6.json");
  server.json("GET", "/v1/models/a%20b", "anthropic/models/claude-sonnet-4-6.json");
  AsyncAnthropic client(options_for(server));
  morv_test::run(client.models().retrieve(".."));
  EXPECT_EQ(server.last_request().target, "/v1/models/%2E%2E");
  morv_test::run(client.models().retrieve("a b"));
  EXPECT_EQ(server.last_request().target, "/v1/models/a%20b");
}

TEST(AnthropicClient, StreamSendsStreamTrueAndAccumulatesThinkingSignatureAndUsage) {
  ProviderServer server("");
  server.sse("POST", "/v1/messages", "anthropic/streams/reasoning_text.sse");
  AsyncAnthropic client(options_for(server));
  auto events = morv_test::run(drain(
      client, {{"model", "claude-sonnet-5"}, {"max_tokens", 64}, {"messages", Json::array()}}));
  EXPECT_EQ(server.body(0),
            R"({"model":"claude-sonnet-5","max_tokens":64,"messages":[],"stream":true})");
  EXPECT_EQ(server.last_request().header("Accept"), "text/event-stream");

  std::vector<std::string> types;
  for (const auto& event : events)
    types.push_back(event.type);
  EXPECT_EQ(types.front(), "message_start");
  EXPECT_EQ(types[2], "ping");
  EXPECT_EQ(types.back(), "message_stop");

  const auto& thinking_stop = events[4];
  ASSERT_EQ(thinking_stop.type, "content_block_stop");
  EXPECT_EQ(thinking_stop.content_block["thinking"], "");
  EXPECT_TRUE(thinking_stop.content_block["signature"].get<std::string>().starts_with("EsECCokB"));

  std::string streamed;
  for (const auto& event : events) {
    if (event.delta_type == "text_delta")
      streamed += event.delta();
  }
  const auto& text_stop = last_of(events, "content_block_stop");
  EXPECT_EQ(text_stop.content_block["text"], streamed);
  EXPECT_TRUE(streamed.ends_with("answer. ✅"));

  const Json& message = last_of(events, "message_stop").message;
  EXPECT_EQ(message["stop_reason"], "end_turn");
  EXPECT_EQ(message["usage"]["input_tokens"], 47);
  EXPECT_EQ(message["usage"]["output_tokens"], 496);
  EXPECT_EQ(message["usage"]["output_tokens_details"]["thinking_tokens"], 62);
  EXPECT_EQ(message["usage"]["service_tier"], "standard");
  EXPECT_EQ(message["content"].size(), 2u);
}

// What a reader sees of an event, its text read however the event holds it.
using Seen =
    std::tuple<std::string, MessageStreamEvent::Kind, std::optional<std::size_t>, std::string,
               std::string, MessageStreamEvent::DeltaKind, std::string, std::string>;

Seen seen(const MessageStreamEvent& event) {
  return Seen(event.type, event.kind, event.index, event.content_block.dump(), event.delta_type,
              event.delta_kind, std::string(event.delta()), event.message.dump());
}

// The events of one stream read with `next()`, and of a second one read in
// place, each seen before the next is asked for.
std::pair<std::vector<Seen>, std::vector<Seen>> kept_and_in_place(AsyncAnthropic& client) {
  const Json params = {{"model", "m"}, {"max_tokens", 64}, {"messages", Json::array()}};
  std::vector<Seen> kept;
  for (const MessageStreamEvent& event : morv_test::run(drain(client, params))) {
    // A value of its own: its text outlives the stream's buffers.
    EXPECT_FALSE(event.delta_text.lent()) << event.type;
    kept.push_back(seen(event));
  }
  std::vector<Seen> in_place;
  // Copies of the events read in place, looked at once the stream is gone:
  // each owns its text.
  std::vector<MessageStreamEvent> copies;
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    MessageStream stream = co_await client.beta().messages().stream(params);
    co_await morv_test::read_in_place(stream, [&](const MessageStreamEvent& event) {
      EXPECT_TRUE(event.delta_text.lent()) << event.type;
      in_place.push_back(seen(event));
      copies.push_back(event);
    });
  }());
  std::vector<Seen> copied;
  for (const MessageStreamEvent& copy : copies) {
    EXPECT_FALSE(copy.delta_text.lent()) << copy.type;
    copied.push_back(seen(copy));
  }
  EXPECT_EQ(copied, in_place);
  return {kept, in_place};
}

// Events read in place reuse the storage of the one before: a stream read
// that way must give every event the same members as one read without,
// none left over from the event before.
TEST(AnthropicClient, EventsReadInPlaceReadAsEventsKept) {
  ProviderServer server("");
  server.sse("POST", "/v1/messages", "anthropic/streams/reasoning_text.sse");
  AsyncAnthropic client(options_for(server));
  const auto [kept, in_place] = kept_and_in_place(client);
  EXPECT_GT(kept.size(), 10u);
  EXPECT_EQ(in_place, kept);
}

// The kinds follow the names as the data gives them (unescaped), or as the
// SSE field does when the data has none; names of other types keep their
// text, each its own, also when read in place after one another.
TEST(AnthropicClient, EventKindsFollowTheirNames) {
  using Kind = MessageStreamEvent::Kind;
  using DeltaKind = MessageStreamEvent::DeltaKind;
  const std::string delta_head = "event: content_block_delta\ndata: {";
  const std::vector<std::string> events = {
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\","
      "\"content\":[],\"usage\":{\"input_tokens\":1}}}\n\n",
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
      "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n",
      delta_head +
          "\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
          "\"text\":\"a\"}}\n\n",
      // named in the SSE field only
      delta_head + "\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"b\"}}\n\n",
      // names sent with escapes
      delta_head +
          "\"type\":\"content_block\\u005fdelta\",\"index\":0,\"delta\":{\"type\":"
          "\"text\\u005fdelta\",\"text\":\"c\"}}\n\n",
      "event: ping\ndata: {\"type\":\"ping\"}\n\n",
      "event: future_event\ndata: {\"type\":\"future_event\"}\n\n",
      "event: later_event\ndata: {\"type\":\"later_event\"}\n\n",
      delta_head +
          "\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"future_delta\","
          "\"text\":\"not counted\"}}\n\n",
      delta_head +
          "\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"later_delta\"}}"
          "\n\n",
      delta_head +
          "\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
          "\"text\":\"d\"}}\n\n",
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n",
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
      "\"end_turn\"},\"usage\":{\"output_tokens\":4}}\n\n",
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
  };
  ProviderServer server("");
  server.reply("POST", "/v1/messages", Reply::sse(events));
  AsyncAnthropic client(options_for(server));
  const auto [kept, in_place] = kept_and_in_place(client);
  EXPECT_EQ(in_place, kept);

  using Named = std::tuple<std::string, Kind, std::string, DeltaKind, std::string>;
  std::vector<Named> named;
  for (const Seen& event : kept) {
    named.emplace_back(std::get<0>(event), std::get<1>(event), std::get<4>(event),
                       std::get<5>(event), std::get<6>(event));
  }
  const std::vector<Named> expected = {
      {"message_start", Kind::kMessageStart, "", DeltaKind::kNone, ""},
      {"content_block_start", Kind::kContentBlockStart, "", DeltaKind::kNone, ""},
      {"content_block_delta", Kind::kContentBlockDelta, "text_delta", DeltaKind::kText, "a"},
      {"content_block_delta", Kind::kContentBlockDelta, "text_delta", DeltaKind::kText, "b"},
      {"content_block_delta", Kind::kContentBlockDelta, "text_delta", DeltaKind::kText, "c"},
      {"ping", Kind::kOther, "", DeltaKind::kNone, ""},
      {"future_event", Kind::kOther, "", DeltaKind::kNone, ""},
      {"later_event", Kind::kOther, "", DeltaKind::kNone, ""},
      {"content_block_delta", Kind::kContentBlockDelta, "future_delta", DeltaKind::kOther, ""},
      {"content_block_delta", Kind::kContentBlockDelta, "later_delta", DeltaKind::kOther, ""},
      {"content_block_delta", Kind::kContentBlockDelta, "text_delta", DeltaKind::kText, "d"},
      {"content_block_stop", Kind::kContentBlockStop, "", DeltaKind::kNone, ""},
      {"message_delta", Kind::kMessageDelta, "", DeltaKind::kNone, ""},
      {"message_stop", Kind::kMessageStop, "", DeltaKind::kNone, ""},
  };
  EXPECT_EQ(named, expected);
  const auto drained = morv_test::run(
      drain(client, {{"model", "m"}, {"max_tokens", 64}, {"messages", Json::array()}}));
  const Json& message = last_of(drained, "message_stop").message;
  EXPECT_EQ(message["content"], Json::array({{{"type", "text"}, {"text", "abcd"}}}));
  EXPECT_EQ(message["stop_reason"], "end_turn");
}

// A reader that takes the message from the snapshot gets events without
// copies of it, and a snapshot that holds what those copies would have.
TEST(AnthropicClient, SkippedSnapshotCopiesLeaveTheMessageToTheSnapshot) {
  ProviderServer server("");
  server.sse("POST", "/v1/messages", "anthropic/streams/reasoning_text.sse");
  AsyncAnthropic client(options_for(server));
  const Json params = {
      {"model", "claude-sonnet-5"}, {"max_tokens", 64}, {"messages", Json::array()}};
  const Json copied = last_of(morv_test::run(drain(client, params)), "message_stop").message;
  Json snapshot;
  std::vector<Json> blocks;
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    MessageStream stream = co_await client.beta().messages().stream(params);
    stream.skip_snapshot_copies();
    while (auto event = co_await stream.next()) {
      if (event->type == "content_block_stop") {
        EXPECT_TRUE(event->content_block.is_null());
        blocks.push_back(stream.snapshot()["content"][*event->index]);
      } else if (event->type == "message_delta" || event->type == "message_stop") {
        EXPECT_TRUE(event->message.is_null()) << event->type;
      }
    }
    snapshot = stream.snapshot();
  }());
  EXPECT_EQ(snapshot, copied);
  EXPECT_EQ(Json(blocks), copied["content"]);
}

TEST(AnthropicClient, StreamedToolInputIsParsedWhenTheBlockStops) {
  for (const auto& [fixture, input] : std::vector<std::pair<std::string, Json>>{
           {"anthropic/streams/text_tool_use.sse", {{"city", "San Francisco"}}},
           {"anthropic/streams/tool_use_root_union.sse",
            {{"__ai_sdk_tool_input", {{"action", "lookup"}, {"id", "123"}}}}}}) {
    auto events = stream_fixture(fixture);
    const auto& stop = last_of(events, "content_block_stop");
    EXPECT_EQ(stop.content_block["type"], "tool_use") << fixture;
    EXPECT_EQ(stop.content_block["input"], input) << fixture;
    EXPECT_EQ(last_of(events, "message_stop").message["stop_reason"], "tool_use");
  }
}

TEST(AnthropicClient, StreamedCitationsJoinTheirTextBlock) {
  auto events = stream_fixture("anthropic/streams/web_search_citations.sse");
  Json expected = Json::parse(
      morv_test::read_fixture("anthropic/messages/web_search_citations.json"))["content"];
  const Json& message = last_of(events, "message_stop").message;
  EXPECT_EQ(message["content"], expected);
  EXPECT_EQ(message["usage"]["cache_read_input_tokens"], 200);
  EXPECT_EQ(message["usage"]["server_tool_use"]["web_search_requests"], 1);
}

TEST(AnthropicClient, ErrorEventRaisesWithItsBody) {
  ProviderServer server("");
  server.sse("POST", "/v1/messages", "anthropic/streams/overloaded_mid_stream.sse");
  AsyncAnthropic client(options_for(server));
  auto error = raised_error([&] {
    morv_test::run(drain(client, {{"model", "m"}, {"max_tokens", 1}, {"messages", Json::array()}}));
  });
  EXPECT_EQ(error.class_path(), "anthropic.APIStatusError");
  EXPECT_EQ(std::string(error.what()), "Overloaded");
  EXPECT_EQ((*error.body())["error"]["type"], "overloaded_error");
}

TEST(AnthropicClient, EventsLackingWhatTheirTypeNeedsAreTransportErrors) {
  const std::string start =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\","
      "\"content\":[],\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}}\n\n";
  const std::vector<std::string> broken = {
      // a delta without its index
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":"
      "{\"type\":\"text_delta\",\"text\":\"x\"}}\n\n",
      // a delta for a block that never started
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":3,"
      "\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n\n",
      // a text delta without text
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
      "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
      "\"delta\":{\"type\":\"text_delta\"}}\n\n",
      // a block start without its block
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0}\n\n",
  };
  for (const auto& tail : broken) {
    ProviderServer server("");
    server.reply("POST", "/v1/messages", Reply::sse({start, tail}));
    AsyncAnthropic client(options_for(server));
    auto error = raised_error([&] {
      morv_test::run(
          drain(client, {{"model", "m"}, {"max_tokens", 1}, {"messages", Json::array()}}));
    });
    EXPECT_EQ(error.class_path(), "anthropic.APIConnectionError") << tail;
    EXPECT_TRUE(std::string(error.what()).starts_with("Malformed")) << error.what();
  }
}

// A delta whose members cannot be read, at the top or in its delta, is
// reported as a string that cannot be read, wherever the iteration broke.
TEST(AnthropicClient, BrokenDeltaEventsReportAStringError) {
  const std::string start =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\","
      "\"content\":[],\"usage\":{\"input_tokens\":1}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
      "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
  const std::vector<std::string> broken = {
      // a comma with no member after it, in the delta and at the top
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x",}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"},})",
  };
  const std::string expected =
      std::string("Malformed server event: ") + simdjson::error_message(simdjson::STRING_ERROR);
  for (const auto& data : broken) {
    ProviderServer server("");
    server.reply("POST", "/v1/messages",
                 Reply::sse({start, "event: content_block_delta\ndata: " + data + "\n\n"}));
    AsyncAnthropic client(options_for(server));
    try {
      morv_test::run(
          drain(client, {{"model", "m"}, {"max_tokens", 1}, {"messages", Json::array()}}));
      ADD_FAILURE() << "accepted " << data;
    } catch (const morv_core::JSONDecodeError& error) {
      EXPECT_EQ(std::string(error.what()), expected) << data;
    }
  }
}

// Runs of deltas grow one block's text; a delta of another block or kind,
// or any other event, between two of them must not send text to the wrong
// place.
TEST(AnthropicClient, DeltasThatSwitchBlocksGrowEachBlockInTurn) {
  auto event = [](const std::string& type, const std::string& body) {
    return "event: " + type + "\ndata: {\"type\":\"" + type + "\"," + body + "}\n\n";
  };
  auto delta = [&](int index, const std::string& type, const std::string& member,
                   const std::string& text) {
    return event("content_block_delta", "\"index\":" + std::to_string(index) +
                                            ",\"delta\":{\"type\":\"" + type + "\",\"" + member +
                                            "\":\"" + text + "\"}");
  };
  const std::vector<std::string> events = {
      event("message_start",
            "\"message\":{\"id\":\"m\",\"content\":[],\"usage\":{\"input_tokens\":1}}"),
      event("content_block_start",
            "\"index\":0,\"content_block\":{\"type\":\"thinking\",\"thinking\":\"\"}"),
      delta(0, "thinking_delta", "thinking", "a"),
      delta(0, "thinking_delta", "thinking", "b"),
      delta(0, "signature_delta", "signature", "sig"),
      delta(0, "thinking_delta", "thinking", "c"),
      event("content_block_start", "\"index\":1,\"content_block\":{\"type\":\"text\"}"),
      event("content_block_start", "\"index\":2,\"content_block\":{\"type\":\"text\"}"),
      delta(1, "text_delta", "text", "x"),
      delta(2, "text_delta", "text", "p"),
      delta(1, "text_delta", "text", "y"),
      delta(0, "thinking_delta", "thinking", "d"),
      delta(1, "text_delta", "text", "z"),
      event("ping", "\"n\":1"),
      delta(2, "text_delta", "text", "q"),
      event("content_block_stop", "\"index\":0"),
      event("content_block_stop", "\"index\":1"),
      event("content_block_stop", "\"index\":2"),
      event("message_stop", "\"n\":1"),
  };
  ProviderServer server("");
  server.reply("POST", "/v1/messages", Reply::sse(events));
  AsyncAnthropic client(options_for(server));
  auto seen = morv_test::run(
      drain(client, {{"model", "m"}, {"max_tokens", 1}, {"messages", Json::array()}}));
  const Json& content = last_of(seen, "message_stop").message["content"];
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[0], Json({{"type", "thinking"}, {"thinking", "abcd"}, {"signature", "sig"}}));
  EXPECT_EQ(content[1], Json({{"type", "text"}, {"text", "xyz"}}));
  EXPECT_EQ(content[2], Json({{"type", "text"}, {"text", "pq"}}));
}

TEST(AnthropicClient, ClosedClientRefusesRequests) {
  ProviderServer server("");
  AsyncAnthropic client(options_for(server));
  morv_test::run(client.close());
  EXPECT_TRUE(client.is_closed());
  EXPECT_THROW(morv_test::run(client.models().retrieve("m")), morv_core::RuntimeError);
}

}  // namespace
