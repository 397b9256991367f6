/*
 * Feeds recorded Anthropic answers, whole or as event streams, through the invoker and checks the
 * items, token usage, finish details and events that result. Two helpers each make one call
 * against a fresh server, one for a JSON answer and one for a stream, and a shared comparable form
 * lets the two results be set against each other. Other tests queue several replies for the tool
 * loop, cut or hand-write a stream, or call the internal output functions directly. Replies must
 * be queued before the call that consumes them.
 */
#include <gtest/gtest.h>

#include "morv_core/event_emitter.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/output.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "platform/json_reader.hpp"
#include "tests/morv_inference/lm_invoker/anthropic/anthropic_support.hpp"
#include "tests/support/block_events.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"
#include "tests/support/streamed_call.hpp"

namespace {

using namespace anthropic_test;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_inference::schema::LMTool;
using morv_inference::schema::Message;
using morv_test::block_events;
using morv_test::ProviderServer;
using morv_test::StreamedCall;

// The server lives only as long as the call, which is enough because the returned output does not
// need it. With one reply queued, a fixture cannot be mixed up with that of an earlier call.
LMOutput standard(const std::string& fixture, LMInvokerOptions options = {}) {
  ProviderServer server("");
  server.json("POST", "/v1/messages", fixture);
  auto invoker = invoker_for(server, std::move(options));
  return morv_test::run(invoker->invoke(LMInput(std::string("Go"))));
}

StreamedCall streamed(const std::string& fixture, LMInvokerOptions options = {}) {
  ProviderServer server("");
  server.sse("POST", "/v1/messages", fixture);
  auto invoker = invoker_for(server, std::move(options));
  StreamedCall call = morv_test::streamed_call(*invoker, LMInput(std::string("Go")));
  // Makes sure the request really asked for a stream. Otherwise a test could compare two standard
  // answers and still pass.
  EXPECT_TRUE(Json::parse(server.body(0))["stream"].get<bool>());
  return call;
}

// The JSON and event-stream fixtures are paired by name and describe the same answer, so a
// difference in the outputs comes from how the two forms are read.
TEST(AnthropicOutput, StreamedOutputEqualsTheStandardOneItemForItem) {
  for (const char* name : {"web_search_citations", "code_execution", "thinking_tool_use"}) {
    const std::string json = std::string("anthropic/messages/") + name + ".json";
    const std::string sse = std::string("anthropic/streams/") + name + ".sse";
    LMOutput whole = standard(json);
    StreamedCall stream = streamed(sse);
    EXPECT_EQ(comparable_output(stream.output), comparable_output(whole)) << name;
    // Two empty outputs would also be equal, so the comparison means something only if there are
    // items.
    EXPECT_FALSE(whole.outputs.empty()) << name;
  }
}

TEST(AnthropicOutput, ThinkingRedactedThinkingTextAndToolUse) {
  LMOutput output = standard("anthropic/messages/thinking_tool_use.json");
  // The items are two of thinking, one text and one tool call. Asserting the count first stops the
  // test before the indexed reads below go out of range.
  ASSERT_EQ(output.outputs.size(), 4u);
  auto thinkings = output.thinkings();
  ASSERT_EQ(thinkings.size(), 2u);
  EXPECT_EQ(thinkings[0]->type, "thinking");
  EXPECT_EQ(thinkings[0]->id, "");
  EXPECT_EQ(thinkings[0]->thinking,
            "The user wants the weather in Paris. I should call get_weather.");
  EXPECT_TRUE(thinkings[0]->data.starts_with("ErUBCkYI"));
  EXPECT_EQ(thinkings[1]->type, "redacted_thinking");
  // A redacted block has no readable text, only its opaque data. It is still kept as a thinking
  // item, because the data has to go back to the provider later.
  EXPECT_EQ(thinkings[1]->thinking, "");
  EXPECT_TRUE(thinkings[1]->data.starts_with("EmwKAhgB"));
  EXPECT_EQ(output.text(), "I'll check the weather for you.");
  ASSERT_EQ(output.tool_calls().size(), 1u);
  EXPECT_EQ(output.tool_calls()[0]->args, (Json{{"city", "Paris"}, {"unit", "celsius"}}));
  EXPECT_EQ(output.finish_details["stop_reason"], "tool_use");
  ASSERT_TRUE(output.token_usage);
  EXPECT_EQ(output.token_usage->output_token_details->thinking_tokens, 60);
  EXPECT_EQ(output.token_usage->output_token_details->response_tokens, 90);
}

TEST(AnthropicOutput, StreamEmitsBlockEventsUnderOneIdPerBlock) {
  StreamedCall stream = streamed("anthropic/streams/thinking_tool_use.sse");
  // Entries read as event type, colon, text. Thinking and text blocks are framed by a start and an
  // end event, while the tool's input arrives as bare pieces that form valid JSON only when
  // joined.
  EXPECT_EQ(block_events(stream.events),
            (std::vector<std::string>{"thinking_start:", "thinking:The user wants the weather in P",
                                      "thinking:aris. I should call get_weather.", "thinking_end:",
                                      // redacted thinking: no event
                                      "response_start:", "response:I'll check the ",
                                      "response:weather for you.", "response_end:",
                                      // tool use: its input deltas only
                                      "code:", "code:{\"city\":\"Pa", "code:ris\",\"unit\"",
                                      "code::\"celsius\"}"}));
  std::set<std::string> ids;
  for (const auto& event : stream.events) {
    // Events for the tool's input are left out: the shared id is checked only for blocks framed by
    // start and end events.
    if (event->type.starts_with("thinking") || event->type.starts_with("response")) {
      ASSERT_TRUE(event->id);
      EXPECT_EQ(event->id->size(), 36u);
      ids.insert(*event->id);
    }
  }
  // The start, the pieces and the end of a block must share an id, and the two blocks must differ.
  // One id per event would make this count larger, one id for the whole stream would make it 1.
  EXPECT_EQ(ids.size(), 2u);
}

TEST(AnthropicOutput, RecordedStreamsParse) {
  StreamedCall reasoning = streamed("anthropic/streams/reasoning_text.sse");
  ASSERT_EQ(reasoning.output.thinkings().size(), 1u);
  // The model's thinking can arrive with no readable text at all. The item must survive on the
  // strength of its data alone, and its tokens are still counted, 62 of them here.
  EXPECT_EQ(reasoning.output.thinkings()[0]->thinking, "");
  EXPECT_TRUE(reasoning.output.thinkings()[0]->data.starts_with("EsECCokB"));
  EXPECT_TRUE(reasoning.output.text().ends_with("confirming the answer. ✅"));
  ASSERT_TRUE(reasoning.output.token_usage);
  EXPECT_EQ(reasoning.output.token_usage->input_tokens, 47);
  EXPECT_EQ(reasoning.output.token_usage->output_tokens, 496);
  EXPECT_EQ(reasoning.output.token_usage->output_token_details->thinking_tokens, 62);
  EXPECT_EQ(reasoning.output.finish_details["stop_reason"], "end_turn");

  StreamedCall tool = streamed("anthropic/streams/text_tool_use.sse");
  EXPECT_EQ(tool.output.text(), "Let me check.");
  ASSERT_EQ(tool.output.tool_calls().size(), 1u);
  EXPECT_EQ(tool.output.tool_calls()[0]->id, "toolu_01HGZq32hfTjETW2vngLPrUJ");
  EXPECT_EQ(tool.output.tool_calls()[0]->args, (Json{{"city", "San Francisco"}}));
  EXPECT_EQ(tool.output.token_usage->input_tokens, 624);
  EXPECT_EQ(tool.output.token_usage->output_tokens, 59);
}

// Runs two rounds: the first reply asks for the tool, the tool runs, and its result goes out in a
// second request that gets the final answer. What matters is what that second request repeats from
// the first reply.
TEST(AnthropicOutput, ThinkingRoundTripsThroughTheToolLoop) {
  ProviderServer server("");
  // The queue order is the conversation: the tool request has to come first, or the loop would end
  // with the first answer.
  server.json("POST", "/v1/messages", "anthropic/messages/thinking_tool_use.json");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  LMInvokerOptions options;
  options.thinking = Json{{"kwargs", {{"type", "enabled"}, {"budget_tokens", 2000}}}};
  options.tools = std::vector<LMTool>{morv_core::Tool::from_sync(
      "get_weather", std::string("Weather of a city"), Json{{"type", "object"}},
      [](const Json&) { return Json("21 °C, sunny"); })};
  auto invoker = invoker_for(server, std::move(options));
  auto output = morv_test::run(
      invoker->invoke(LMInput(std::string("Weather in Paris?")), std::nullopt, std::nullopt, 2));
  EXPECT_EQ(output.text(), "It is 21 °C and sunny in Paris.");
  ASSERT_EQ(server.request_count(), 2u);
  Json first = Json::parse(morv_test::read_fixture("anthropic/messages/thinking_tool_use.json"));
  Json messages = Json::parse(server.body(1))["messages"];
  // The second request carries the original question, the assistant's turn and the tool result, in
  // that order.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1]["role"], "assistant");
  Json expected_blocks = first["content"];
  // Block 3 is the tool use, after two thinking blocks and the text. Apart from `caller`, which is
  // not sent back, the blocks must return exactly as received, because the API checks the
  // signatures of thinking blocks when a tool result follows.
  expected_blocks[3].erase("caller");
  EXPECT_EQ(messages[1]["content"], expected_blocks);
  // Comparing the serialized text also fixes the order of the keys and the unescaped degree sign.
  // The tool use id links the result to the request it answers.
  EXPECT_EQ(messages[2].dump(),
            R"({"role":"user","content":[{"type":"tool_result",)"
            R"("tool_use_id":"toolu_01A09q90qw90lq917835lq9","content":"21 °C, sunny"}]})");
}

TEST(AnthropicOutput, CitationsFollowTheJoinedText) {
  LMOutput output = standard("anthropic/messages/web_search_citations.json");
  std::vector<std::string> types;
  for (const auto& item : output.outputs)
    types.push_back(item.type);
  // The cited answer arrives in pieces, yet only one text item remains, with the citations behind
  // it in their original order.
  EXPECT_EQ(types, (std::vector<std::string>{"code_exec_result", "text", "citation", "citation"}));
  EXPECT_EQ(output.text(),
            "According to the search results, the Eiffel Tower is 330 metres tall and it was the "
            "tallest structure until 1930.");
  auto citations = output.citations();
  EXPECT_EQ(citations[0]->content(), "The Eiffel Tower is 330 metres (1,083 ft) tall.");
  // Once the pieces are joined, a citation's place no longer shows which words it supports.
  // `output_text` keeps that stretch with the citation itself.
  EXPECT_EQ(citations[0]->metadata(),
            (Json{{"type", "web_search_result_location"},
                  {"url", "https://en.wikipedia.org/wiki/Eiffel_Tower"},
                  {"title", "Eiffel Tower - Wikipedia"},
                  {"output_text", "the Eiffel Tower is 330 metres tall"}}));
  EXPECT_EQ(citations[1]->metadata()["output_text"], "it was the tallest structure until 1930");
  // A web search is a server tool use: it becomes a code item with its query.
  auto code = output.code_exec_results();
  ASSERT_EQ(code.size(), 1u);
  // The tool's input is rendered with single quotes, in the style of a Python dict, so it must not
  // be parsed as JSON.
  EXPECT_EQ(code[0]->code, "{'query': 'Eiffel Tower height'}");
  EXPECT_TRUE(code[0]->output.empty());

  ASSERT_TRUE(output.token_usage);
  // The input total includes both cache figures: 200 read from the cache, 30 written to it and 10
  // uncached make 240.
  EXPECT_EQ(output.token_usage->input_tokens, 240);
  EXPECT_EQ(output.token_usage->input_token_details->cached_tokens, 200);
  EXPECT_EQ(output.token_usage->input_token_details->cache_write_tokens, 30);
  EXPECT_EQ(output.token_usage->input_token_details->uncached_tokens, 10);
  EXPECT_EQ(output.token_usage->output_tokens, 40);
}

// Tests the regrouping step without a server. Layouts are written as short strings, turned into
// outputs, regrouped and turned back into strings for comparison.
TEST(AnthropicOutput, RegroupingKeepsStretchesApart) {
  namespace internal = morv_inference::lm_invoker::internal::anthropic;
  // An uppercase letter adds a text item, a digit a citation, `t` a tool call, `k` a thinking item
  // and `e` a text item of length zero. A character outside these is skipped without a message, so
  // a typo in a layout would go unnoticed.
  auto build = [](const std::string& layout) {
    LMOutput output;
    for (char c : layout) {
      if (c >= 'A' && c <= 'Z')
        output.add_text(std::string(1, c));
      else if (c >= '1' && c <= '9')
        output.add_citation(morv_core::Chunk(Json(std::string(1, c))));
      else if (c == 't')
        output.add_tool_call(morv_inference::schema::ToolCall{});
      else if (c == 'k')
        output.add_thinking(morv_inference::schema::Thinking{});
      else if (c == 'e')
        output.add_text(std::string());
    }
    return output;
  };
  // The brackets mark where one text item ends and the next begins, which is how `[AB]` differs
  // from `[A][B]`. Anything that is not a text, citation or tool call prints as `k`.
  auto shape = [](const LMOutput& output) {
    std::string result;
    for (const auto& item : output.outputs) {
      if (item.type == "text")
        result += "[" + std::get<std::string>(item.output) + "]";
      else if (item.type == "citation")
        result +=
            std::get<std::shared_ptr<morv_core::Chunk>>(item.output)->content().get<std::string>();
      else
        result += item.type == "tool_call" ? "t" : "k";
    }
    return result;
  };
  // A citation anywhere turns joining on for the whole output: `AB` alone stays `[A][B]`, but in
  // `ABtC1` the first two are joined although the only citation follows the tool call. Tool calls
  // and thinking items end a stretch, and within one the citations move behind the text, so `1A`
  // gives `[A]1`. A stretch without text gains no empty item, as `t12` shows, while an empty text
  // that was there is kept, as `e1` shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A1B2", "[AB]12"}, {"AB", "[A][B]"},       {"1A", "[A]1"}, {"kA1kB", "k[A]1k[B]"},
      {"t12", "t12"},     {"ABtC1", "[AB]t[C]1"}, {"e1", "[]1"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(shape(internal::postprocess_output(build(input))), expected) << input;
  }
}

TEST(AnthropicOutput, CodeExecutionResultJoinsItsCall) {
  LMOutput output = standard("anthropic/messages/code_execution.json");
  auto code = output.code_exec_results();
  // The provider sends the call and its result as separate blocks. They have to end up in one
  // item, which holds the command as its code and the result as its output.
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0]->id, "");
  EXPECT_EQ(code[0]->code, "{'command': 'python3 -c \"print(6*7)\"'}");
  ASSERT_EQ(code[0]->output.size(), 1u);
  // The escaped backslash means the output holds a backslash and an `n`, not a line break: the
  // result is a printed form of the provider's object, with 42 coming from 6*7.
  EXPECT_NE(std::get<std::string>(code[0]->output[0]).find("'stdout': '42\\n'"), std::string::npos);
  EXPECT_EQ(output.texts(),
            (std::vector<std::string>{"Let me compute that.", "The answer is 42."}));

  StreamedCall stream = streamed("anthropic/streams/code_execution.sse");
  auto events = block_events(stream.events);
  // The call and its result together count as one code block for listeners, so there is a single
  // start and a single end.
  EXPECT_EQ(std::count(events.begin(), events.end(), "code_start:"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "code_end:"), 1);
}

TEST(AnthropicOutput, StopReasonsAreFinishDetails) {
  // Pairs a fixture's name with the stop reason expected from it. The reason is passed on in the
  // provider's own words, not mapped to common names.
  for (const auto& [fixture, reason] :
       std::vector<std::pair<std::string, std::string>>{{"max_tokens", "max_tokens"},
                                                        {"refusal", "refusal"},
                                                        {"pause_turn", "pause_turn"},
                                                        {"final_answer", "end_turn"}}) {
    LMOutput output = standard("anthropic/messages/" + fixture + ".json");
    EXPECT_EQ(output.finish_details["stop_reason"], reason) << fixture;
    EXPECT_TRUE(output.token_usage) << fixture;
  }
  // A refusal is a normal result and not an error: there is nothing in the output, and the stop
  // reason checked above is what tells the caller why.
  EXPECT_TRUE(standard("anthropic/messages/refusal.json").outputs.empty());
}

// Bad accounting must not cost the caller the answer. Contradictory figures are dropped and
// explained in the metadata, while missing figures count as zero and are not marked invalid.
TEST(AnthropicOutput, OddUsageNeverFailsTheCall) {
  morv_core::LogCapture capture;
  LMOutput contradictory = standard("anthropic/messages/contradictory_usage.json");
  EXPECT_EQ(contradictory.text(), "Hello!");
  // The fixture claims 9 thinking tokens within 5 output tokens, which cannot be. The whole usage
  // is discarded, not just the figure that does not fit.
  EXPECT_FALSE(contradictory.token_usage);
  EXPECT_EQ(contradictory.metadata["morv.usage.status"], "invalid");
  EXPECT_EQ(contradictory.metadata["morv.usage.invalid_reason"],
            "Thinking tokens (9) cannot be greater than output tokens (5).");
  EXPECT_EQ(capture.count(morv_core::LogLevel::kWarning, "invalid token usage"), 1u);

  LMOutput missing = standard("anthropic/messages/usage_missing.json");
  EXPECT_EQ(missing.text(), "Hello!");
  ASSERT_TRUE(missing.token_usage);
  EXPECT_EQ(missing.token_usage->input_tokens, 0);
  EXPECT_FALSE(missing.metadata.contains("morv.usage.status"));
}

// The connection ends normally but the message does not. The call still returns, with whatever
// blocks were finished by then.
TEST(AnthropicOutput, StreamCutBeforeMessageStopKeepsCompletedBlocksWithoutUsage) {
  std::string text = morv_test::read_fixture("anthropic/streams/text_tool_use.sse");
  auto events = ProviderServer::split_events(text);
  events.resize(events.size() - 3);  // drop the tool block's stop, message_delta, message_stop
  ProviderServer server("");
  server.reply("POST", "/v1/messages", morv_test::Reply::sse(events));
  auto invoker = invoker_for(server);
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  auto output = morv_test::run(invoker->invoke(LMInput(std::string("Go")), std::nullopt,
                                               morv_core::EventEmitter({collector})));
  EXPECT_EQ(output.text(), "Let me check.");
  // The tool block was opened but never closed, so its input may be incomplete and it is not
  // offered as a call.
  EXPECT_TRUE(output.tool_calls().empty());
  // The final usage and the stop reason both arrive in `message_delta`, one of the dropped events.
  // Both are left absent and not filled with guesses.
  EXPECT_FALSE(output.token_usage);
  EXPECT_FALSE(output.finish_details.contains("stop_reason"));
}

}  // namespace

namespace {

// The block is opened and closed with no delta in between, in a stream that is otherwise complete.
TEST(AnthropicOutput, EmptyTextBlockStartsButNeverEnds) {
  const std::vector<std::string> events = {
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_01\","
      "\"type\":\"message\",\"role\":\"assistant\",\"content\":[],\"stop_reason\":null,"
      "\"usage\":{\"input_tokens\":3,\"output_tokens\":1}}}\n\n",
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
      "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n",
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n",
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
      "\"end_turn\"},\"usage\":{\"output_tokens\":1}}\n\n",
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"};
  morv_test::ProviderServer server("");
  server.reply("POST", "/v1/messages", morv_test::Reply::sse(events));
  auto invoker = anthropic_test::invoker_for(server);
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  auto output = morv_test::run(invoker->invoke(morv_inference::schema::LMInput(std::string("Go")),
                                               std::nullopt, morv_core::EventEmitter({collector})));
  EXPECT_TRUE(output.outputs.empty());
  // The start is emitted as soon as the block opens, before it is known whether text will follow.
  // A listener must therefore not count on an end event for each start.
  EXPECT_EQ(block_events(collector->events()), (std::vector<std::string>{"response_start:"}));
  EXPECT_EQ(output.finish_details["stop_reason"], "end_turn");
}

}  // namespace

namespace {

// An output's comparable form, or the error it raised.
template <class Read>
std::string anthropic_outcome(Read read) {
  // Errors become text as well, so two readers can be compared on answers that both reject: they
  // then have to fail with the same message. The prefix keeps a failure from being taken for a
  // serialized output.
  try {
    return comparable_output(read()).dump();
  } catch (const std::exception& error) {
    return std::string("raised: ") + error.what();
  }
}

// There are two ways to read an answer: straight from its text, or by first parsing it into a
// tree. Both have to give the same output or the same error for each fixture.
TEST(AnthropicOutput, AnswerTextReadsAsItsTree) {
  namespace internal = morv_inference::lm_invoker::internal::anthropic;
  ProviderServer server("");
  LMInvokerOptions structured_options;
  structured_options.response_schema =
      morv_inference::schema::ResponseSchema(Json{{"title", "Answer"}, {"type", "object"}});
  // One invoker is plain and the other has a response schema, since structured output is read
  // differently. Ten fixtures with two invokers give twenty comparisons, and no reply is queued
  // because the bodies are passed in directly.
  const std::vector<std::shared_ptr<AnthropicLMInvoker>> invokers = {
      invoker_for(server), invoker_for(server, std::move(structured_options))};
  for (const char* name :
       {"code_execution.json", "contradictory_usage.json", "final_answer.json", "max_tokens.json",
        "pause_turn.json", "refusal.json", "structured_answer.json", "thinking_tool_use.json",
        "usage_missing.json", "web_search_citations.json"}) {
    const std::string body = morv_test::read_fixture(std::string("anthropic/messages/") + name);
    for (const auto& invoker : invokers) {
      const morv_inference::lm_invoker::internal::TranslatorContext context{.invoker =
                                                                                invoker.get()};
      // The direct reader returns its result at once, while the tree-based one is awaited and so
      // has to be run. Both get the same body and the same context, which leaves the reading as
      // the only difference.
      EXPECT_EQ(anthropic_outcome([&] { return internal::process_answer(body, context); }),
                anthropic_outcome([&] {
                  return morv_test::run(
                      internal::process_standard_output(platform::read_json(body), context));
                }))
          << name;
    }
  }
}

}  // namespace
