// The Converse request written straight to text against the tree path: byte
// for byte the same request, signed for what is sent, streamed or not, for
// every shape the writer takes, and the tree path (with its errors) for the
// shapes it leaves.
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/schema/tool_call.hpp"
#include "morv_inference/schema/tool_result.hpp"
#include "tests/morv_inference/lm_invoker/bedrock/bedrock_support.hpp"
#include "tests/support/request_path_invokers.hpp"

namespace bedrock_request_text_test {

using bedrock_test::args_for;
using bedrock_test::BedrockLMInvoker;
using bedrock_test::fixture_json;
using bedrock_test::kModel;
using bedrock_test::LMInvokerOptions;
using bedrock_test::test_credentials;
using morv_core::Json;
using morv_inference::schema::LMInput;
using morv_inference::schema::Message;
using morv_inference::schema::ToolCall;
using morv_inference::schema::ToolResult;
using morv_inference::schema::attachment::Attachment;
using morv_test::BedrockServer;
using morv_test::Reply;

using TreeInvoker = morv_test::TreePathInvoker<BedrockLMInvoker>;
using ProbeInvoker = morv_test::PathProbeInvoker<BedrockLMInvoker>;

// The tree and probe invokers are made from a ModelId, while BedrockLMInvoker::create takes the
// bare model name, so both forms have to name kModel or the requests would go to different paths.
morv_inference::schema::ModelId model_id() {
  return {morv_inference::schema::ModelProvider::kBedrock, kModel, std::nullopt};
}

// The quotes inside the description must be escaped in JSON, so the tool section exercises the
// writer's escaping and not just the messages.
LMInvokerOptions with_weather_tool() {
  LMInvokerOptions options;
  options.tools = std::vector<morv_inference::schema::LMTool>{morv_core::Tool::from_sync(
      "get_weather", std::string("Weather \"now\""),
      Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}},
      [](const Json&) { return Json("21 C"); })};
  return options;
}

LMInvokerOptions with_response_schema() {
  LMInvokerOptions options;
  options.response_schema = Json{{"title", "Weather"},
                                 {"type", "object"},
                                 {"properties", {{"location", {{"type", "string"}}}}}};
  return options;
}

// One conversation with the settings it is sent under. The options are held as a function because
// each case builds three invokers, and each gets a set made afresh.
struct Case {
  const char* name;
  LMInput input;
  std::optional<Json> hyperparameters = std::nullopt;
  std::function<LMInvokerOptions()> options = [] { return LMInvokerOptions{}; };
  // Written straight to text (else left to the tree).
  bool direct = true;
  // The complete answer's fixture, where the usual one does not fit the call.
  const char* answer = "amazon-bedrock-issue-11035-without-thinking.json";
};

// The shared text conversations come first with the defaults of Case, so they are expected to be
// written directly and answered by the usual fixture. The added cases vary the settings or the
// content; the attachment and the tool exchange are the two marked as left to the tree.
std::vector<Case> cases() {
  // The hex escape ends at P, which is no hex digit, so the string is four bytes long: 0x89 and
  // the letters PNG. The first byte alone is not valid UTF-8, so this content cannot pass for
  // text.
  auto image = std::make_shared<Attachment>(std::string("\x89PNG", 4), "a.png", "image/png", "png");
  std::vector<Case> all;
  // Case keeps the name as a bare pointer, so it must point at text that outlives the returned
  // vector.
  for (auto& [name, input] : morv_test::text_conversations())
    all.push_back({name, std::move(input)});
  // The configuration case picks values that two writers could easily spell differently: 1e-7
  // calls for an exponent, the note holds a non-ASCII letter and a tab, and requestMetadata is
  // null, which must not be dropped by one path and kept by the other.
  all.insert(
      all.end(),
      {
          {"configuration", LMInput(std::string("Hi")),
           Json{{"inferenceConfig", {{"maxTokens", 256}, {"temperature", 0.2}, {"topP", 1e-7}}},
                {"additionalModelRequestFields", {{"top_k", 40}, {"note", "\u00e9\t"}}},
                {"performanceConfig", {{"latency", "optimized"}}},
                {"requestMetadata", nullptr}}},
          {"function tools", LMInput(std::string("Weather?")), std::nullopt, with_weather_tool},
          {"response schema", LMInput(std::string("Weather?")), std::nullopt, with_response_schema,
           true, "issue-11363-stop-sequence-null-tool-use.json"},
          {"attachment", LMInput(std::vector<Message>{Message::user({std::string("Look"), image})}),
           std::nullopt, [] { return LMInvokerOptions{}; }, false},
          {"tool call and results",
           LMInput(std::vector<Message>{
               Message::user("Weather?"),
               Message::assistant({ToolCall::create("t1", "get_weather", {{"city", "Paris"}})}),
               Message::user({ToolResult::create("t1", "21 C")}),
               Message::user({ToolResult::create("t2", "none")})}),
           std::nullopt, with_weather_tool, false},
      });
  return all;
}

// Each conversation goes through three invokers to one server: the ordinary one, one held to the
// tree path, and a probe that reports which path was taken. Equal bytes alone would not show that
// the direct writer ran at all.
TEST(BedrockRequestText, TextRequestsAreTheTreesBytesStreamedOrNot) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    BedrockServer server(test_credentials());
    // Both kinds of reply are registered up front because every invoker makes a complete and a
    // streamed call. Only the complete answer varies by case; the stream is the same recording
    // throughout.
    server.converse(kModel, Reply::json(fixture_json(c.answer)));
    server.converse_stream(kModel, BedrockServer::event_stream(morv_test::read_chunks(
                                       "bedrock/issue-13927-request-metadata.chunks.txt")));
    auto written = BedrockLMInvoker::create(kModel, args_for(server), c.options());
    auto tree = TreeInvoker::make(model_id(), args_for(server), c.options());
    auto probe = ProbeInvoker::make(model_id(), args_for(server), c.options());
    morv_test::invoke_complete_and_streamed(*written, c.input, c.hyperparameters);
    morv_test::invoke_complete_and_streamed(*tree, c.input, c.hyperparameters);
    morv_test::invoke_complete_and_streamed(*probe, c.input, c.hyperparameters);

    // The service checks each signature against what arrived.
    EXPECT_EQ(server.rejected_count(), 0u);
    // The signing time goes into the date header and into the signature, so equal requests sent at
    // different moments may differ in these two headers. Everything else has to match.
    morv_test::expect_same_requests(server.requests(), {"x-amz-date", "authorization"});
    // A count of zero means the probe never formatted a tree. Comparing that with direct catches
    // both mistakes: a direct case that falls back to the tree, and a tree case that the writer
    // suddenly takes.
    EXPECT_EQ(probe->formatted() == 0, c.direct) << probe->formatted();
  }
}

// What the tree refuses, the invoker refuses alike, before anything is sent.
TEST(BedrockRequestText, WhatTheTreeRefusesFailsTheSame) {
  // In the first input, 0xe9 opens a multi-byte UTF-8 sequence that never continues, so the text
  // cannot be encoded. The other two put into the configuration a field that the invoker fills in
  // itself.
  const std::vector<std::tuple<const char*, LMInput, std::optional<Json>>> inputs = {
      {"text that is not UTF-8", LMInput(std::string("caf\xe9")), std::nullopt},
      {"configuration naming modelId", LMInput(std::string("Hi")), Json{{"modelId", "x"}}},
      {"configuration naming messages", LMInput(std::string("Hi")), Json{{"messages", "x"}}},
  };
  for (const auto& [name, input, hyperparameters] : inputs) {
    SCOPED_TRACE(name);
    BedrockServer server(test_credentials());
    // A good answer stands ready, so a request that did get out would succeed instead of failing
    // for some unrelated reason.
    server.converse(kModel,
                    Reply::json(fixture_json("amazon-bedrock-issue-11035-without-thinking.json")));
    auto written = BedrockLMInvoker::create(kModel, args_for(server));
    auto tree = TreeInvoker::make(model_id(), args_for(server), LMInvokerOptions{});
    const morv_test::CallFailure text = morv_test::failure_of(*written, input, hyperparameters);
    const morv_test::CallFailure expected = morv_test::failure_of(*tree, input, hyperparameters);
    // Guards the comparisons below, since two blank messages would compare equal as well.
    EXPECT_FALSE(expected.message.empty());
    EXPECT_EQ(text.type, expected.type);
    EXPECT_EQ(text.message, expected.message);
    // Both invokers share this server, so one zero covers both calls.
    EXPECT_EQ(server.request_count(), 0u);
    // The name is a C string; wrapping it compares the characters, where a bare comparison would
    // compare addresses.
    if (std::string_view(name) == "text that is not UTF-8") {
      // The library's own error, as every other provider raises it.
      EXPECT_NE(expected.message.find("The JSON body cannot be encoded: "), std::string::npos)
          << expected.message;
    }
  }
}

}  // namespace bedrock_request_text_test
