// A whole Converse answer is read straight from its text; these tests hold
// that reading to the tree's for every recorded answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_inference/lm_invoker/internal/bedrock/output.hpp"
#include "morv_inference/schema/type_alias.hpp"
#include "platform/json_reader.hpp"
#include "tests/morv_inference/lm_invoker/bedrock/bedrock_support.hpp"

namespace {

using bedrock_test::invoker_for;
using bedrock_test::LMInvokerOptions;
using morv_core::Json;
using morv_inference::lm_invoker::internal::TranslatorContext;
namespace output = morv_inference::lm_invoker::internal::bedrock;

// Collects the text of each ".json" fixture under "bedrock", followed by those under "aws" whose
// name starts with "aws/amazon-bedrock". The prefix also takes in recordings that are not answers,
// such as the empty-message validation error with its "headers" and "body" entries; the two
// readers must agree on those as well.
std::vector<std::string> recorded_converse_answers() {
  std::vector<std::string> names = morv_test::fixtures_in("bedrock", ".json");
  for (const std::string& name : morv_test::fixtures_in("aws", ".json")) {
    if (name.starts_with("aws/amazon-bedrock")) {
      names.push_back(name);
    }
  }
  std::vector<std::string> bodies;
  for (const std::string& name : names) {
    bodies.push_back(morv_test::read_fixture(name));
  }
  return bodies;
}

TEST(BedrockAnswer, TextReadsAsItsTreeForEveryRecordedAnswer) {
  std::vector<std::string> bodies = recorded_converse_answers();
  // Checked before the handwritten bodies are added, so the count covers recordings alone and an
  // empty fixture directory cannot leave the test passing on the extras.
  ASSERT_GE(bodies.size(), 5u);
  // What takes the tree's path in place (a negative zero, text that is no
  // JSON, an empty body) or reads differently by kind.
  const std::string message = R"("output":{"message":{"role":"assistant","content":[)";
  // The shared prefix leaves "content", "message" and "output" open, so each body closes them with
  // "]}}" and the root with its last brace. The rows vary the usage (a fraction, a list) and the
  // tool call (null, absent or empty input, a numeric id), and the last one repeats the key "text"
  // within one block.
  for (const std::string& extra : std::vector<std::string>{
           std::string(), std::string("not json"), std::string("{}"),
           "{" + message +
               R"({"text":"Hi"}]}},"usage":{"inputTokens":-0},"stopReason":"end_turn"})",
           "{" + message + R"({"text":"Hi"}]}},"usage":{"inputTokens":1.5}})",
           "{" + message + R"({"text":"Hi"}]}},"usage":[1]})",
           "{" + message + R"({"toolUse":{"toolUseId":"t","name":"n","input":null}}]}}})",
           "{" + message + R"({"toolUse":{"toolUseId":"t","name":"n"}}]}}})",
           "{" + message + R"({"toolUse":{"toolUseId":7,"name":"n","input":{}}}]}}})",
           "{" + message + R"({"toolUse":{}},{"text":""},{"text":"a","text":"b"}]}}})"}) {
    bodies.push_back(extra);
  }
  // No call is made in this test; the server is here because invoker_for needs one to build the
  // invokers.
  morv_test::BedrockServer server(bedrock_test::test_credentials());
  LMInvokerOptions structured_options;
  structured_options.response_schema =
      morv_inference::schema::ResponseSchema(Json{{"title", "Answer"}, {"type", "object"}});
  // A tool call in an answer reads as a tool call without a schema and as structured output with
  // one, so each body is compared under both invokers.
  auto plain = invoker_for(server);
  auto structured = invoker_for(server, std::move(structured_options));
  for (const std::string& body : bodies) {
    for (const auto* invoker :
         {static_cast<const morv_inference::lm_invoker::BaseLMInvoker*>(plain.get()),
          static_cast<const morv_inference::lm_invoker::BaseLMInvoker*>(structured.get())}) {
      const TranslatorContext context{.invoker = invoker};
      // Parsing happens inside the second lambda, so a body such as "not json" fails within
      // comparable_outcome and its failure is compared with that of the direct reader.
      EXPECT_EQ(morv_test::comparable_outcome(
                    [&] { return output::process_converse_answer(body, context); }),
                morv_test::comparable_outcome([&] {
                  return output::process_converse_response(platform::read_json(body), context);
                }))
          << body.substr(0, 200);
    }
  }
}

}  // namespace
