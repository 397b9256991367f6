/*
 * Covers two steps applied to a chat completions answer: reading its analytics and normalising the
 * arguments of its tool calls. Both change an existing output in place. Analytics turns usage,
 * finish reason and provider flags into fields of the output, and records unusable counts in the
 * metadata instead of throwing. Normalisation looks up each call's tool by name and uses the
 * declared parameter types to decide whether a text argument is parsed as JSON.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/output.hpp"

namespace {

namespace chat = morv_inference::lm_invoker::internal::openai_chat_completions;
using morv_core::Json;
using morv_inference::schema::LMOutput;
using morv_inference::schema::ToolCall;

// Applies one response, or one chunk of a stream, to the output. Calling it again with the same
// output continues from what earlier chunks left there. The provider and the name m reappear in
// the warning text checked below.
void analyse(const Json& response, LMOutput& output) {
  chat::process_analytics(chat::view_of(response), output, chat::read_usage,
                          morv_core::LoggerManager().get_logger("analytics_test"),
                          morv_inference::schema::ModelId{
                              morv_inference::schema::ModelProvider::kOpenAIChatCompletions, "m"});
}

TEST(ChatCompletionsAnalytics, CountsFlagsAndFinishReason) {
  struct Case {
    std::string name;
    Json response;
    Json expected_usage;  // null: no token usage
    Json expected_metadata;
    Json expected_finish;
  };
  // A missing completion count reads as 0, and 3.0 is accepted as 3 because it is whole. Reasoning
  // tokens are part of the output total, so 15 out of 10 cannot be right: the whole usage is
  // dropped and the reason goes into the metadata. The byok flag is kept only as a real boolean,
  // not as the text "true".
  const std::vector<Case> cases = {
      {"no details",
       {{"choices", {{{"finish_reason", "stop"}}}},
        {"usage", {{"prompt_tokens", 60}, {"completion_tokens", 5}}}},
       {{"input_tokens", 60}, {"output_tokens", 5}},
       Json::object(),
       {{"finish_reason", "stop"}}},
      {"only the first choice's finish reason counts",
       {{"choices", {{{"finish_reason", nullptr}}, {{"finish_reason", "stop"}}}}},
       nullptr,
       Json::object(),
       Json::object()},
      {"a textual byok flag is not a flag",
       {{"provider", "Groq"}, {"usage", {{"prompt_tokens", 1}, {"is_byok", "true"}}}},
       {{"input_tokens", 1}, {"output_tokens", 0}},
       {{"provider", "Groq"}},
       Json::object()},
      {"a float count that is whole is a count",
       {{"usage", {{"prompt_tokens", 3.0}, {"completion_tokens", 2}, {"is_byok", true}}}},
       {{"input_tokens", 3}, {"output_tokens", 2}},
       {{"is_byok", true}},
       Json::object()},
      {"reasoning above the output total",
       {{"usage",
         {{"prompt_tokens", 1},
          {"completion_tokens", 10},
          {"completion_tokens_details", {{"reasoning_tokens", 15}}}}}},
       nullptr,
       {{"morv.usage.status", "invalid"},
        {"morv.usage.invalid_reason",
         "Thinking tokens (15) cannot be greater than output tokens (10)."}},
       Json::object()},
      {"a count of the wrong kind",
       {{"usage", {{"prompt_tokens", "many"}}}},
       nullptr,
       {{"morv.usage.status", "invalid"},
        {"morv.usage.invalid_reason",
         "Token count 'prompt_tokens' is not a whole number: 'many'."}},
       Json::object()},
  };
  for (const auto& c : cases) {
    LMOutput output;
    analyse(c.response, output);
    if (c.expected_usage.is_null()) {
      EXPECT_FALSE(output.token_usage) << c.name;
    } else {
      // Asserted, not just expected, since the next lines dereference the usage.
      ASSERT_TRUE(output.token_usage) << c.name;
      EXPECT_EQ(output.token_usage->input_tokens, c.expected_usage["input_tokens"]) << c.name;
      EXPECT_EQ(output.token_usage->output_tokens, c.expected_usage["output_tokens"]) << c.name;
    }
    EXPECT_EQ(output.metadata, c.expected_metadata) << c.name;
    EXPECT_EQ(output.finish_details, c.expected_finish) << c.name;
  }
}

// Applied chunk after chunk: an invalid usage is final for the output.
TEST(ChatCompletionsAnalytics, AnInvalidUsageStaysInvalidAcrossChunks) {
  // The capture has to exist before the first call, or the warning would be missed.
  morv_core::LogCapture capture;
  LMOutput output;
  // 20 cached tokens cannot fit into 10 prompt tokens, so this chunk marks the usage as invalid.
  analyse({{"usage", {{"prompt_tokens", 10}, {"prompt_tokens_details", {{"cached_tokens", 20}}}}}},
          output);
  // These counts would be valid on their own, but the earlier mark wins: no usage is stored, and
  // the warning is not logged a second time.
  analyse({{"usage", {{"prompt_tokens", 10}, {"completion_tokens", 1}}}}, output);
  EXPECT_FALSE(output.token_usage);
  EXPECT_EQ(output.metadata["morv.usage.status"], "invalid");
  EXPECT_EQ(capture.count(morv_core::LogLevel::kWarning,
                          "Invalid token usage from 'openai-chat-completions/m'"),
            1u);
}

// Some models send structured arguments as text. Such text is parsed unless the schema declares
// the parameter as a string, where 42 may be meant as text.
TEST(ChatCompletionsNormalisation, StringArgumentsFollowTheToolSchema) {
  // A nullable string is declared in two ways with different results: the anyOf of note keeps "42"
  // as text, while the type list of size lets it become the number 42.
  morv_core::Tool tool(
      "plan", std::string("Plan"),
      Json::parse(
          R"({"type":"object","properties":{)"
          R"("stops":{"type":"array"},"options":{"type":"object"},"code":{"type":"string"},)"
          R"("note":{"anyOf":[{"type":"string"},{"type":"null"}]},)"
          R"("size":{"type":["string","null"]}}})"),
      [](const Json&) -> boost::asio::awaitable<Json> { co_return nullptr; });
  std::map<std::string, morv_core::Tool> tools = {{"plan", tool}};
  struct Case {
    std::string argument;
    Json sent;
    Json expected;
  };
  // An undeclared argument is parsed when its text is valid JSON, so "true" becomes a boolean and
  // plain prose stays as it is. A value that is not text is never touched. The last case is a long
  // run of opening brackets, which is no complete JSON and has to come back unchanged.
  const std::vector<Case> cases = {
      {"stops", R"(["Paris","Rome"])", Json::array({"Paris", "Rome"})},
      {"options", R"({"fast":true})", {{"fast", true}}},
      {"code", "42", "42"},
      {"note", "42", "42"},
      {"size", "42", 42},
      {"undeclared", "true", true},
      {"undeclared", "plain prose", "plain prose"},
      {"undeclared", R"("quoted")", "quoted"},
      {"stops", Json::array({1}), Json::array({1})},
      {"stops", std::string(100000, '['), std::string(100000, '[')},
  };
  for (const auto& c : cases) {
    LMOutput output;
    output.add_tool_call(ToolCall::create("c", "plan", {{c.argument, c.sent}}));
    // No tool called other is in the map, so there is no schema to go by and its arguments must
    // stay exactly as sent.
    output.add_tool_call(ToolCall::create("d", "other", {{c.argument, c.sent}}));
    chat::normalize_output_tool_calls(output, tools);
    EXPECT_EQ(output.tool_calls()[0]->args[c.argument], c.expected) << c.argument << c.sent;
    EXPECT_EQ(output.tool_calls()[1]->args[c.argument], c.sent) << "unknown tool";
  }
}

}  // namespace
