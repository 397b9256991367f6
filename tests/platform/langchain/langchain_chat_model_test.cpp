/*
 * Checks how streamed chunks add up to a message, how messages pass through their JSON form, and
 * what the base chat model adds around a model that implements just `agenerate`. Small helpers
 * build chunks, which are summed from left to right and then turned into a message. For the model
 * tests, `answer` is set first, the call or stream is run to its end, and `last_kwargs` then shows
 * what reached the model. Models are held by shared_ptr because binding tools needs shared
 * ownership.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "platform/langchain/chat_model.hpp"
#include "platform/langchain/errors.hpp"
#include "platform/langchain/messages.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
namespace lc = platform::langchain;

// Sets the content and nothing else, so adding such a chunk must leave the id, calls, usage and
// metadata of the sum as they were.
lc::AIMessageChunk text_chunk(std::string text) {
  lc::AIMessageChunk chunk;
  chunk.content = std::move(text);
  return chunk;
}

// A fragment without id and name continues an earlier call; the index alone says which one, so
// fragments of several calls may alternate.
lc::AIMessageChunk call_chunk(std::optional<std::string> id, std::optional<std::string> name,
                              std::string args, int index) {
  lc::AIMessageChunk chunk;
  chunk.tool_call_chunks.push_back(
      lc::ToolCallChunk{std::move(id), std::move(name), std::move(args), index});
  return chunk;
}

// Two interleaved calls streamed the way OpenAI-style APIs stream them: the
// id and name once, then argument pieces tagged with the call's index.
TEST(AIMessageChunkSum, JoinsTextsToolCallFragmentsUsageAndMetadata) {
  lc::AIMessageChunk first = text_chunk("Hel");
  first.id = "run-1";
  first.response_metadata = Json{{"model_name", "m"}};
  lc::AIMessageChunk usage;
  // Counts of the same name are added: input 10 + 0 = 10, output 3 + 2 = 5, total 13 + 2 = 15. The
  // detail objects share no name, so both survive in the sum.
  usage.usage_metadata = Json::parse(
      R"({"input_tokens":10,"output_tokens":3,"total_tokens":13,"input_token_details":{"cache_read":4}})");
  lc::AIMessageChunk more_usage;
  more_usage.usage_metadata = Json::parse(
      R"({"input_tokens":0,"output_tokens":2,"total_tokens":2,"output_token_details":{"reasoning":1}})");
  lc::AIMessageChunk finish;
  finish.response_metadata = Json{{"finish_reason", "tool_calls"}};

  // Call 0 is joined from `{"a":` and ` 1}`, call 1 from an empty text and `{"b": 2}`. Their
  // pieces alternate, so joining by arrival instead of by index would mix the two argument texts.
  lc::AIMessageChunk sum =
      first + text_chunk("lo") + call_chunk("c1", "add", "{\"a\":", 0) +
      call_chunk("c2", "mul", "", 1) + call_chunk(std::nullopt, std::nullopt, " 1}", 0) +
      call_chunk(std::nullopt, std::nullopt, "{\"b\": 2}", 1) + usage + more_usage + finish;
  lc::AIMessage message = sum.to_message();

  EXPECT_EQ(message.content, "Hello");
  EXPECT_EQ(message.id, "run-1");
  ASSERT_EQ(message.tool_calls.size(), 2u);
  // The arguments are expected as the joined text, inner space included, and not as a parsed
  // object.
  EXPECT_EQ(message.tool_calls[0], (lc::ToolCall{"c1", "add", "{\"a\": 1}"}));
  EXPECT_EQ(message.tool_calls[1], (lc::ToolCall{"c2", "mul", "{\"b\": 2}"}));
  EXPECT_EQ(
      message.usage_metadata->dump(),
      R"({"input_tokens":10,"output_tokens":5,"total_tokens":15,"input_token_details":{"cache_read":4},"output_token_details":{"reasoning":1}})");
  // Comparing dumps also fixes the order of the names: that of arrival, not the alphabetical one.
  EXPECT_EQ(message.response_metadata.dump(), R"({"model_name":"m","finish_reason":"tool_calls"})");
}

TEST(AIMessageChunkSum, JoinsBlockContentByIndexAndKeepsWholeCalls) {
  lc::AIMessageChunk left;
  // Index 0 occurs on both sides, so its texts become "Hi" + " there"; index 1 is new on the right
  // and is appended as a block.
  left.content = Json::parse(R"([{"type":"text","text":"Hi","index":0}])");
  lc::AIMessageChunk right;
  right.content =
      Json::parse(R"([{"type":"text","text":" there","index":0},{"type":"tool_use","index":1}])");
  right.tool_calls.push_back(lc::ToolCall{"c9", "get", Json::object()});
  // Index 3 is an identity and not a position: this call still ends up second, after the whole
  // call that needs no joining.
  lc::AIMessageChunk argless = call_chunk("c10", "now", "", 3);

  lc::AIMessage message = (left + right + argless).to_message();
  EXPECT_EQ(message.content.dump(),
            R"([{"type":"text","text":"Hi there","index":0},{"type":"tool_use","index":1}])");
  EXPECT_EQ(lc::content_text(message.content), "Hi there");
  ASSERT_EQ(message.tool_calls.size(), 2u);
  EXPECT_EQ(message.tool_calls[0].id, "c9");
  // No argument text at all is no arguments, not an empty JSON text.
  EXPECT_EQ(message.tool_calls[1], (lc::ToolCall{"c10", "now", Json::object()}));
  // A text after a list becomes a block of its own.
  EXPECT_EQ(lc::content_text((left + text_chunk("!")).content), "Hi!");
}

TEST(LangChainMessageForm, RoundTripsAndRejectsWhatItCannotRead) {
  lc::AIMessage ai;
  ai.content = Json::array({Json{{"type", "text"}, {"text", "x"}}});
  ai.tool_calls.push_back(lc::ToolCall{"c1", "add", Json{{"a", Json{{"b", 1}}}}});
  ai.response_metadata = Json{{"finish_reason", "stop"}};
  const std::vector<lc::BaseMessage> messages = {lc::SystemMessage{"s"}, lc::HumanMessage{"h"}, ai,
                                                 lc::ToolMessage{"3", "c1"}};
  const Json form = lc::to_json(messages);
  // Going from JSON to messages and back shows that reading loses nothing that was written. A
  // field left out by the first writing would go unnoticed here, which is why two of the forms are
  // spelled out below.
  EXPECT_EQ(form.dump(), lc::to_json(lc::messages_from_json(form)).dump());
  EXPECT_EQ(form[2]["tool_calls"][0].dump(),
            R"({"type":"tool_call","id":"c1","name":"add","args":{"a":{"b":1}}})");
  EXPECT_EQ(form[3].dump(), R"({"type":"tool","content":"3","tool_call_id":"c1"})");

  // An unknown type, a content that is a number, call arguments that are a list and not an object,
  // and a message that is no object at all.
  for (const char* bad : {R"({"type":"robot","content":"x"})", R"({"type":"human","content":3})",
                          R"({"type":"ai","tool_calls":[{"id":"c","args":[1]}]})", R"("human")"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(lc::message_from_json(Json::parse(bad)), morv_core::ValueError);
  }
}

// An application's model as the library's layer sees it: only `agenerate`.
class CountingModel : public lc::BaseChatModel {
 public:
  Json model_dump() const override { return Json{{"model", "count-1"}}; }
  std::string module_name() const override { return "pkg.models"; }
  std::string class_name() const override { return "CountingModel"; }

  // Counts the runs of the coroutine body, not the calls of `agenerate`: an awaitable does nothing
  // until it is awaited.
  int generated = 0;
  Json last_kwargs;
  lc::AIMessage answer;

 protected:
  boost::asio::awaitable<lc::AIMessage> agenerate(std::vector<lc::BaseMessage>,
                                                  Json kwargs) override {
    ++generated;
    last_kwargs = std::move(kwargs);
    co_return answer;
  }
};

// Takes the stream by reference, so the caller must keep it alive until the coroutine has
// finished. An empty result from next() is the end of the stream.
boost::asio::awaitable<std::vector<lc::AIMessageChunk>> drain(lc::ChunkStream& stream) {
  std::vector<lc::AIMessageChunk> chunks;
  while (auto chunk = co_await stream.next()) {
    chunks.push_back(std::move(*chunk));
  }
  co_return chunks;
}

TEST(BaseChatModel, StreamsTheWholeAnswerAsOneChunkOnlyWhenPulled) {
  auto model = std::make_shared<CountingModel>();
  model->answer.content = "whole";
  model->answer.usage_metadata = Json{{"input_tokens", 1}};
  auto stream = model->astream({lc::HumanMessage{"hi"}}, Json{{"stream_usage", true}});
  // Making the stream must not start the model; the count is still 0 until drain pulls the first
  // chunk.
  EXPECT_EQ(model->generated, 0);
  auto chunks = morv_test::run(drain(*stream));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].content, "whole");
  EXPECT_EQ(chunks[0].usage_metadata, Json({{"input_tokens", 1}}));
  EXPECT_EQ(model->last_kwargs, Json({{"stream_usage", true}}));
}

TEST(BaseChatModel, BindsToolDefinitionsAndTheCallsOwnArgumentsWin) {
  auto model = std::make_shared<CountingModel>();
  lc::Tool tool{"add", "Adds.", Json{{"type", "object"}}, {}};
  auto bound = model->bind_tools({tool}, Json{{"temperature", 0.1}});
  // Both the binding and the call give a temperature; 0.5 from the call replaces the bound 0.1,
  // while the bound tools are still passed on.
  morv_test::run(bound->ainvoke({lc::HumanMessage{"hi"}}, Json{{"temperature", 0.5}}));
  EXPECT_EQ(
      model->last_kwargs.dump(),
      R"({"tools":[{"name":"add","description":"Adds.","parameters":{"type":"object"}}],"temperature":0.5})");

  // Lives on the stack with no shared_ptr owning it, so binding has no ownership to share and
  // throws.
  CountingModel unshared;
  EXPECT_THROW(unshared.bind_tools({tool}), morv_core::ValueError);
}

TEST(BaseChatModel, StructuredOutputReadsTheSchemaToolsCall) {
  auto model = std::make_shared<CountingModel>();
  const Json schema = Json::parse(R"({"title":"Person","type":"object"})");
  // The first call is to another tool, so taking the first one would parse the wrong arguments.
  // The call wanted is the one named by the schema's title, and its arguments arrive as text that
  // has to be parsed.
  model->answer.tool_calls = {lc::ToolCall{"c1", "other", Json::object()},
                              lc::ToolCall{"c2", "Person", R"({"name":"Ann"})"}};
  // With true the result holds the raw message beside the parsed value, which is the
  // StructuredOutput alternative of the variant; std::get throws if another one came back.
  auto typed = model->with_structured_output(schema, true);
  auto result = std::get<lc::StructuredOutput>(morv_test::run(typed->ainvoke({}, Json::object())));
  EXPECT_EQ(result.parsed, Json({{"name", "Ann"}}));
  EXPECT_EQ(result.raw.tool_calls.size(), 2u);
  EXPECT_EQ(model->last_kwargs["tool_choice"], "Person");
  EXPECT_EQ(model->last_kwargs["tools"][0]["parameters"], schema);

  // Arguments that are not JSON: reported with the raw answer, or raised.
  model->answer.tool_calls = {lc::ToolCall{"c3", "Person", "{not json"}};
  result = std::get<lc::StructuredOutput>(morv_test::run(typed->ainvoke({}, Json::object())));
  EXPECT_TRUE(result.parsed.is_null());
  ASSERT_TRUE(result.parsing_error);
  EXPECT_NE(result.parsing_error->find("Person"), std::string::npos);
  auto strict = model->with_structured_output(schema);
  // Caught by hand and not with EXPECT_THROW, because the class path and the error code of the
  // exception are checked too; FAIL covers the case where nothing is thrown.
  try {
    morv_test::run(strict->ainvoke({}, Json::object()));
    FAIL() << "parsed arguments that are not JSON";
  } catch (const platform::RawProviderError& error) {
    EXPECT_EQ(error.class_path(), lc::class_path::kOutputParserException);
    EXPECT_EQ(error.attribute("error_code"), "OUTPUT_PARSING_FAILURE");
  }
}

}  // namespace
