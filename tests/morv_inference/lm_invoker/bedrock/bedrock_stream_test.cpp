/*
 * Plays Bedrock event streams, recorded or built by hand, through the invoker and checks both the
 * events emitted on the way and the output assembled at the end. The stream helpers start a fresh
 * server, register one stream and make one call, so no state passes between them. The failure
 * tests set up the server and an event collector themselves, because they need both after the call
 * has thrown. Text is emitted fragment by fragment under one id per block, while tool input is
 * gathered silently until its block stops.
 */
#include <gtest/gtest.h>

#include "morv_inference/exceptions/exceptions.hpp"
#include "tests/morv_inference/lm_invoker/bedrock/bedrock_support.hpp"
#include "tests/support/run.hpp"
#include "tests/support/streamed_call.hpp"

namespace {

using namespace bedrock_test;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_inference::schema::TokenUsage;
using morv_inference::schema::ToolCall;
using morv_test::BedrockServer;
using morv_test::Reply;
using morv_test::StreamedCall;
namespace exceptions = morv_inference::exceptions;

// The server and the invoker are gone when this returns, so a test that wants to ask the server
// about its connections has to build its own.
StreamedCall stream_with(const Reply& reply) {
  BedrockServer server(test_credentials());
  server.converse_stream(kModel, reply);
  auto invoker = invoker_for(server);
  return morv_test::streamed_call(*invoker, LMInput(std::string("Hi")));
}

// Each event is an object whose single key is the event type and whose value is the payload, the
// shape in which the recorded chunks are read as well.
StreamedCall stream_events(const std::vector<Json>& events) {
  return stream_with(BedrockServer::event_stream(events));
}

// (type, id, value) of each response event.
std::vector<std::tuple<std::string, std::string, Json>> described(const StreamedCall& streamed) {
  std::vector<std::tuple<std::string, std::string, Json>> result;
  for (const auto& event : streamed.events) {
    // An event without an id gets an empty one, so that whole lists can be compared with plain
    // equality.
    result.emplace_back(event->type, event->id.value_or(""), event->value);
  }
  return result;
}

// The index is fixed at 0, also when a test sends several blocks in a row.
Json delta_text(const std::string& text) {
  return {{"contentBlockDelta", {{"contentBlockIndex", 0}, {"delta", {{"text", text}}}}}};
}
Json block_stop() {
  return {{"contentBlockStop", {{"contentBlockIndex", 0}}}};
}

TEST(BedrockStream, TextIsEmittedAsItArrivesAndTheOutputEqualsTheUnstreamedOne) {
  const StreamedCall streamed =
      stream_events(morv_test::read_chunks("bedrock/text_then_tool_uses.chunks.txt"));
  const auto events = described(streamed);
  // Stops the test here if the count is wrong, because the next step reads the first event.
  ASSERT_EQ(events.size(), 4u);
  // The id cannot be known beforehand, so it is taken from the first event and then required of
  // all four. Its 36 characters are the length of a UUID written with hyphens.
  const std::string id = std::get<1>(events[0]);
  EXPECT_EQ(id.size(), 36u);
  // The empty fragment emits nothing; tool uses emit nothing.
  EXPECT_EQ(events, (std::vector<std::tuple<std::string, std::string, Json>>{
                        {"response_start", id, ""},
                        {"response", id, "Let me "},
                        {"response", id, "check the weather."},
                        {"response_end", id, ""}}));

  // The same answer is now fetched as one complete reply. It needs a server of its own, since the
  // one behind the stream lived only inside the helper.
  BedrockServer server(test_credentials());
  server.converse(kModel, Reply::json(fixture_json("text_then_tool_uses.json")));
  const LMOutput unstreamed =
      morv_test::run(invoker_for(server)->invoke(LMInput(std::string("Hi"))));
  EXPECT_EQ(comparable_output(streamed.output), comparable_output(unstreamed));
  // The tool use without input fragments has empty arguments.
  EXPECT_EQ(*streamed.output.tool_calls().at(1),
            ToolCall::create("tooluse_3Ty1FQZ1QnqMA8Y1sOZzfw", "get_time", Json::object()));
}

TEST(BedrockStream, RecordedStreamsPassReasoningOverAndCollectToolInput) {
  // The single output is the tool call and no event was emitted, so the reasoning in the recording
  // leaves no trace in either place, and collecting a tool call is silent too.
  const StreamedCall redacted =
      stream_events(morv_test::read_chunks("bedrock/amazon-bedrock-redacted-content.chunks.txt"));
  EXPECT_TRUE(redacted.events.empty());
  ASSERT_EQ(redacted.output.outputs.size(), 1u);
  EXPECT_EQ(*redacted.output.tool_calls().at(0),
            ToolCall::create("call_61f8fcbe423a58699163c53e076f1a06", "propose",
                             Json::parse(R"({"groups":[{"name":"Sales","parentGroupName":""},)"
                                         R"({"name":"Team1","parentGroupName":"Sales"}]})")));
  EXPECT_EQ(redacted.output.token_usage, TokenUsage::from_token_details(67, 70, 0, 0));
  EXPECT_EQ(redacted.output.finish_details, (Json{{"stopReason", "tool_use"}}));

  // Three events are the smallest text block: a start, one fragment and an end.
  const StreamedCall short_text =
      stream_events(morv_test::read_chunks("bedrock/issue-13927-request-metadata.chunks.txt"));
  EXPECT_EQ(short_text.output.text(), "OK");
  EXPECT_EQ(short_text.events.size(), 3u);
  EXPECT_EQ(short_text.output.token_usage, TokenUsage::from_token_details(12, 4, 0, 0));
  EXPECT_EQ(short_text.output.finish_details, (Json{{"stopReason", "end_turn"}}));
}

// All blocks here carry index 0, so only the stop between them can tell One from Two. Without it
// the second text would be added to the first.
TEST(BedrockStream, BlocksCloseOnlyAtTheirStop) {
  const StreamedCall two = stream_events(
      {delta_text("One"), block_stop(), delta_text("Two"), delta_text(" more"), block_stop()});
  EXPECT_EQ(two.output.texts(), (std::vector<std::string>{"One", "Two more"}));
  // One gives start, fragment and end at positions 0 to 2; Two gives start, two fragments and end
  // at 3 to 6. The ids therefore differ between 0 and 3 and agree between 3 and 6.
  ASSERT_EQ(two.events.size(), 7u);
  EXPECT_NE(two.events[0]->id, two.events[3]->id);
  EXPECT_EQ(two.events[3]->id, two.events[6]->id);

  // Text left open when the stream ends: no end event, no item; no
  // metadata or stop event: no usage, no finish details.
  const StreamedCall open = stream_events({delta_text("dangling")});
  EXPECT_TRUE(open.output.outputs.empty());
  EXPECT_EQ(open.events.size(), 2u);
  EXPECT_EQ(open.events.back()->type, "response");
  EXPECT_FALSE(open.output.token_usage);
  EXPECT_EQ(open.output.finish_details, Json::object());

  // A stream that ends without a single event is still a successful call with an empty output, not
  // an error.
  const StreamedCall empty = stream_events({});
  EXPECT_TRUE(empty.output.outputs.empty());
  EXPECT_TRUE(empty.events.empty());
  EXPECT_FALSE(empty.output.token_usage);

  // Bookkeeping the service left out never fails the answer.
  const StreamedCall bare_ends = stream_events({delta_text("Hi"),
                                                block_stop(),
                                                {{"messageStop", Json::object()}},
                                                {{"metadata", {{"metrics", {{"latencyMs", 5}}}}}}});
  EXPECT_EQ(bare_ends.output.text(), "Hi");
  // A stop event without a reason is recorded as null, and metadata without usage counts as zero
  // tokens. Both differ from the events not arriving at all, which leaves an empty object and no
  // usage, as checked above.
  EXPECT_EQ(bare_ends.output.finish_details, (Json{{"stopReason", nullptr}}));
  EXPECT_EQ(bare_ends.output.token_usage, TokenUsage::from_token_details(0, 0, 0, 0));

  // A block start of another kind is no tool use.
  const StreamedCall other = stream_events(
      {{{"contentBlockStart", {{"contentBlockIndex", 0}, {"start", {{"image", Json::object()}}}}}},
       delta_text("Hi"),
       block_stop()});
  // The text shares index 0 with the image start before it and is still collected as ordinary
  // text.
  EXPECT_EQ(other.output.text(), "Hi");
  EXPECT_TRUE(other.output.tool_calls().empty());
}

// The name inside the exception frame has to select ProviderRateLimitError; broken frames, by
// contrast, give the transport error tested further down.
TEST(BedrockStream, AThrottlingFrameRaisesTheRateLimitErrorAfterWhatWasEmitted) {
  // event_frame takes the type and the payload separately, so the payload is lifted out of the
  // wrapper that delta_text puts around it.
  std::string body =
      morv_test::event_frame("messageStart", {{"role", "assistant"}}) +
      morv_test::event_frame("contentBlockDelta", delta_text("Hel")["contentBlockDelta"]) +
      morv_test::exception_frame("throttlingException",
                                 "Too many tokens, please wait before trying again.");
  BedrockServer server(test_credentials());
  server.converse_stream(kModel, BedrockServer::event_stream_bytes(body));
  auto invoker = invoker_for(server);
  // The collector is shared with the emitter and outlives the call, which makes the emitted events
  // readable even though the call throws and returns nothing.
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  EXPECT_THROW(morv_test::run(invoker->invoke(LMInput(std::string("Hi")), std::nullopt,
                                              morv_core::EventEmitter({collector}))),
               exceptions::ProviderRateLimitError);
  // No response_end follows the fragment, so a handler cannot count on one when the call fails.
  EXPECT_EQ(collector->types(), (std::vector<std::string>{"response_start", "response"}));
  // The server notices the close on its own side, possibly after the call has thrown, so the test
  // waits for it.
  EXPECT_TRUE(server.http().wait_for_closed(1));
}

TEST(BedrockStream, BrokenFramesAndMalformedEventsFailTheCall) {
  // Builds the recorded stream as raw bytes, which can then be damaged in one chosen place while
  // all the rest stays valid.
  std::string good;
  for (const auto& event :
       morv_test::read_chunks("bedrock/issue-13927-request-metadata.chunks.txt")) {
    for (const auto& [type, payload] : event.items()) {
      good += morv_test::event_frame(type, payload);
    }
  }
  std::string bad_crc = good;
  // Flipping a single bit keeps every length correct, so nothing but the checksum comparison can
  // notice the damage.
  bad_crc[bad_crc.size() - 1] ^= 0x01;  // the last message's checksum
  // Opens a tool use properly, so that in the cases using it the events are well formed and only
  // the input text they spell is wrong.
  const Json tool_start = {
      {"contentBlockStart",
       {{"contentBlockIndex", 0}, {"start", {{"toolUse", {{"name", "f"}, {"toolUseId", "t"}}}}}}}};
  // A broken frame or an event lacking what its kind needs is a transport
  // failure; tool input the model got wrong is not.
  struct Case {
    const char* name;
    Reply reply;
    bool transport = true;
  };
  // Cutting five bytes goes past the four-byte checksum into the last payload. The two cases
  // marked false differ in kind: the first input breaks off and is no JSON, while [1] parses but
  // is a list where arguments must be a mapping.
  const std::vector<Case> cases = {
      {"bad checksum", BedrockServer::event_stream_bytes(bad_crc)},
      {"body cut inside a message",
       BedrockServer::event_stream_bytes(good.substr(0, good.size() - 5))},
      {"tool input with no tool use open",
       BedrockServer::event_stream(
           {{{"contentBlockDelta", {{"delta", {{"toolUse", {{"input", "{}"}}}}}}}}})},
      {"tool use without an id",
       BedrockServer::event_stream(
           {{{"contentBlockStart", {{"start", {{"toolUse", {{"name", "f"}}}}}}}}})},
      {"delta without a delta",
       BedrockServer::event_stream({{{"contentBlockDelta", Json::object()}}})},
      {"tool input that is not JSON",
       BedrockServer::event_stream(
           {tool_start,
            {{"contentBlockDelta", {{"delta", {{"toolUse", {{"input", "{\"a\":"}}}}}}}},
            block_stop()}),
       false},
      {"tool input that is not a mapping",
       BedrockServer::event_stream(
           {tool_start,
            {{"contentBlockDelta", {{"delta", {{"toolUse", {{"input", "[1]"}}}}}}}},
            block_stop()}),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BedrockServer server(test_credentials());
    server.converse_stream(kModel, c.reply);
    auto invoker = invoker_for(server);
    auto collector = std::make_shared<morv_core::CollectingEventHandler>();
    // APIConnectionError is asked for first, so a transport failure never reaches the later
    // clauses. A call that returns normally, or throws some other type, fails the case as well.
    try {
      morv_test::run(invoker->invoke(LMInput(std::string("Hi")), std::nullopt,
                                     morv_core::EventEmitter({collector})));
      ADD_FAILURE() << "no error";
    } catch (const exceptions::APIConnectionError&) {
      EXPECT_TRUE(c.transport);
    } catch (const exceptions::InvokerRuntimeError&) {
      EXPECT_FALSE(c.transport);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "untranslated: " << error.what();
    }
    // The call's client is closed on the error path too.
    EXPECT_TRUE(server.http().wait_for_closed(1));
  }
}

}  // namespace
