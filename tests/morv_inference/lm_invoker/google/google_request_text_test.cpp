// The generate-content request written straight to text against the tree
// path: byte for byte the same request, streamed or not, for every shape the
// writer takes, and the tree path (with its errors) for the shapes it leaves.
#include <gtest/gtest.h>

#include <functional>

#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/schema/tool_call.hpp"
#include "morv_inference/schema/tool_result.hpp"
#include "tests/morv_inference/lm_invoker/google/google_support.hpp"
#include "tests/support/request_path_invokers.hpp"

namespace google_request_text_test {

using google_test::args_for;
using google_test::GoogleLMInvoker;
using google_test::kModel;
using google_test::LMInvokerOptions;
using morv_core::Json;
using morv_inference::schema::LMInput;
using morv_inference::schema::Message;
using morv_inference::schema::ToolCall;
using morv_inference::schema::ToolResult;
using morv_inference::schema::attachment::Attachment;
using morv_test::ProviderServer;

using TreeInvoker = morv_test::TreePathInvoker<GoogleLMInvoker>;
using ProbeInvoker = morv_test::PathProbeInvoker<GoogleLMInvoker>;

// The test invokers are made from a ModelId, while GoogleLMInvoker::create takes the bare model
// name. Both must come from kModel, or the requests would go to different routes and could not
// match.
morv_inference::schema::ModelId model_id() {
  return {morv_inference::schema::ModelProvider::kGoogle, kModel, std::nullopt};
}

LMInvokerOptions with_weather_tool() {
  LMInvokerOptions options;
  // The quotes in the description are there on purpose: a writer that fails to escape them would
  // send different bytes from the tree, or broken JSON.
  options.tools = std::vector<morv_inference::schema::LMTool>{morv_core::Tool::from_sync(
      "get_weather", std::string("Weather \"now\""), Json{{"type", "object"}},
      [](const Json&) { return Json("sunny"); })};
  return options;
}

// With a schema set the complete answer must be a JSON object, so a case that uses this also needs
// an answer such as kCityAnswer.
LMInvokerOptions with_response_schema() {
  LMInvokerOptions options;
  options.response_schema =
      Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}};
  return options;
}

// One request shape to send through all three invokers. The list in cases() fills the fields by
// position, so a new field belongs at the end, with a default.
struct Case {
  const char* name;
  LMInput input;
  std::optional<Json> hyperparameters = std::nullopt;
  // A factory and not a value, because the options are built afresh for each of the three invokers
  // of a case.
  std::function<LMInvokerOptions()> options = [] { return LMInvokerOptions{}; };
  // Written straight to text (else left to the tree).
  bool direct = true;
  // The complete answer, where the recorded one does not fit the call.
  std::string answer = {};
};

// A structured answer as the service gives it: the JSON as the part's text.
constexpr const char* kCityAnswer =
    R"({"candidates":[{"content":{"parts":[{"text":"{\"city\": \"Paris\"}"}],"role":"model"},)"
    R"("finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":5,)"
    R"("candidatesTokenCount":6,"totalTokenCount":11},"modelVersion":"gemini-2.5-flash",)"
    R"("responseId":"c1tY"})";

std::vector<Case> cases() {
  auto image = std::make_shared<Attachment>(std::string("\x89PNG", 4), "a.png", "image/png", "png");
  std::vector<Case> all;
  // These plain text conversations keep the defaults: no hyperparameters, no options, and written
  // straight to text.
  for (auto& [name, input] : morv_test::text_conversations())
    all.push_back({name, std::move(input)});
  // The configuration case mixes a null value, a non-ASCII stop sequence and nested objects, where
  // hand-written text is most likely to differ from the tree. The two single-schema cases differ
  // in the case of the type name, "object" against "OBJECT". The last three entries set direct to
  // false: their bytes must still match, but they have to come from the tree.
  all.insert(
      all.end(),
      {
          {"configuration", LMInput(std::string("Hi")),
           Json{{"temperature", 0.2},
                {"max_output_tokens", 64},
                {"top_p", 0.95},
                {"seed", nullptr},
                {"stop_sequences", {"END", "\u00e9"}},
                {"safety_settings",
                 {{{"category", "HARM_CATEGORY_HATE_SPEECH"}, {"threshold", "BLOCK_NONE"}}}},
                {"labels", {{"team", "a"}}},
                {"tool_config", {{"function_calling_config", {{"mode", "NONE"}}}}},
                {"http_options", {{"timeout", 5}}},
                {"thinking_config", {{"thinking_level", "low"}, {"include_thoughts", true}}}}},
          {"system instruction as a content", LMInput(std::string("Hi")),
           Json{{"system_instruction", {{"parts", {{{"text", "Be brief."}}}}}}}},
          {"JSON Schema", LMInput(std::string("Hi")),
           Json{{"response_schema", {{"type", "object"}}},
                {"response_mime_type", "application/json"}}},
          {"Google schema", LMInput(std::string("Hi")),
           Json{{"response_schema", {{"type", "OBJECT"}}}}},
          {"function tools", LMInput(std::string("Weather?")), std::nullopt, with_weather_tool},
          {"response schema", LMInput(std::string("Paris")), std::nullopt, with_response_schema,
           true, kCityAnswer},
          {"two response JSON schemas", LMInput(std::string("Hi")),
           Json{{"response_json_schema", {{"type", "string"}}},
                {"response_schema", {{"type", "object"}}}},
           [] { return LMInvokerOptions{}; }, false},
          {"attachment", LMInput(std::vector<Message>{Message::user({std::string("Look"), image})}),
           std::nullopt, [] { return LMInvokerOptions{}; }, false},
          {"tool call and result",
           LMInput(std::vector<Message>{
               Message::user("Weather?"),
               Message::assistant({ToolCall::create("c1", "get_weather", {{"city", "Paris"}})}),
               Message::user({ToolResult::create("get_weather", "sunny")})}),
           std::nullopt, with_weather_tool, false},
      });
  return all;
}

TEST(GoogleRequestText, TextRequestsAreTheTreesBytesStreamedOrNot) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that requests() holds only what this case sent. One reply per
    // route is queued, and it serves all three invokers.
    ProviderServer server("");
    if (c.answer.empty()) {
      server.json("POST", google_test::kGenerate, "google/responses/thought-text-grounding.json");
    } else {
      server.reply("POST", google_test::kGenerate,
                   morv_test::Reply::text(c.answer, "application/json"));
    }
    server.sse("POST", google_test::kStream, "google/streams/thought-text-grounding.sse");
    // The three take the same input: written is the invoker under test, tree is held to the tree
    // path and gives the reference bytes, and probe tells which path a call took.
    auto written = GoogleLMInvoker::create(kModel, args_for(server), c.options());
    auto tree = TreeInvoker::make(model_id(), args_for(server), c.options());
    auto probe = ProbeInvoker::make(model_id(), args_for(server), c.options());
    morv_test::invoke_complete_and_streamed(*written, c.input, c.hyperparameters);
    morv_test::invoke_complete_and_streamed(*tree, c.input, c.hyperparameters);
    morv_test::invoke_complete_and_streamed(*probe, c.input, c.hyperparameters);

    morv_test::expect_same_requests(server.requests());
    // Equal bytes alone would not show that the text writer ran, since an invoker that fell back
    // to the tree passes that check too. The probe's count must be zero for a direct case and
    // above zero for the others.
    EXPECT_EQ(probe->formatted() == 0, c.direct) << probe->formatted();
  }
}

// What the tree refuses, the invoker refuses alike, before anything is sent.
TEST(GoogleRequestText, WhatTheTreeRefusesFailsTheSame) {
  // In the first text \xe9 opens a multi-byte sequence that never continues, and \xff cannot occur
  // in UTF-8 at all. The second input puts the bad byte in the system message, which is written to
  // a different place in the request than the user's text.
  const std::vector<std::pair<const char*, LMInput>> inputs = {
      {"text that is not UTF-8", LMInput(std::string("caf\xe9"))},
      {"system text that is not UTF-8",
       LMInput(std::vector<Message>{Message::system("\xff"), Message::user("Hi")})},
  };
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    ProviderServer server("");
    // A reply is ready, so a request sent by mistake would be answered and then show up in the
    // request count, not as a connection error.
    server.json("POST", google_test::kGenerate, "google/responses/thought-text-grounding.json");
    auto written = GoogleLMInvoker::create(kModel, args_for(server));
    auto tree = TreeInvoker::make(model_id(), args_for(server), LMInvokerOptions{});
    const morv_test::CallFailure text = morv_test::failure_of(*written, input, std::nullopt);
    const morv_test::CallFailure expected = morv_test::failure_of(*tree, input, std::nullopt);
    // Guards the comparisons below: if neither call failed, two empty failures could compare as
    // equal and the test would pass without proving anything.
    EXPECT_FALSE(expected.message.empty());
    EXPECT_EQ(text.type, expected.type);
    EXPECT_EQ(text.message, expected.message);
    // Covers both invokers, since they share this server: the refusal has to come while the
    // request is being built.
    EXPECT_EQ(server.request_count(), 0u);
  }
}

}  // namespace google_request_text_test
