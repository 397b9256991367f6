// A whole answer is read straight from its text; these tests hold that
// reading to the tree's for every recorded answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_inference/lm_invoker/internal/google/output.hpp"
#include "morv_inference/schema/type_alias.hpp"
#include "platform/google_genai/client.hpp"
#include "tests/morv_inference/lm_invoker/google/google_support.hpp"
#include "tests/support/run.hpp"

namespace {

using google_test::invoker_for;
using google_test::LMInvokerOptions;
using morv_core::Json;
using morv_inference::lm_invoker::internal::TranslatorContext;
namespace output = morv_inference::lm_invoker::internal::google;

// Gathers the recorded bodies of both folders as raw text, because the reader under test starts
// from the text and parsing here would hide differences such as repeated names.
std::vector<std::string> recorded_google_answers() {
  std::vector<std::string> bodies;
  for (const char* folder : {"google", "google/responses"}) {
    for (const std::string& name : morv_test::fixtures_in(folder, ".json")) {
      // The service account key is no answer.
      if (!name.ends_with("service_account_jwt.json")) {
        bodies.push_back(morv_test::read_fixture(name));
      }
    }
  }
  return bodies;
}

// Runs each body through two readers, one working on the text and one on the parsed tree, and
// compares the outcomes. The tree's reading is the reference, so no expected output is written
// down here.
TEST(GoogleAnswer, TextReadsAsItsTreeForEveryRecordedAnswer) {
  std::vector<std::string> bodies = recorded_google_answers();
  // Guards against an empty or misplaced fixture folder, which would otherwise leave just the
  // handwritten bodies and still pass.
  ASSERT_GE(bodies.size(), 6u);
  // What takes the tree's path in place (a negative zero, text that is no
  // JSON, an empty body) or reads differently by kind.
  const std::string parts = R"("content":{"role":"model","parts":[{"text":"Hi"}]})";
  for (
      const std::string& extra : std::vector<std::string>{
          std::string(), std::string("not json"), std::string("[]"),
          R"({"candidates":[{)" + parts +
              R"(,"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":-0}})",
          R"({"candidates":[{)" + parts +
              R"(,"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":2.0}})",
          R"({"candidates":[null],"promptFeedback":{"blockReason":"SAFETY"}})",
          R"({"candidates":[],"promptFeedback":{"blockReason":"OTHER","blockReasonMessage":"m"}})",
          R"({"candidates":[{"content":{"parts":[{"text":"t","thought":true},)"
          R"({"functionCall":{"name":"f","args":[1]},"thoughtSignature":"c2ln"},)"
          R"({"functionCall":{"name":"g"},"thoughtSignature":"not base64!"}]}}]})",
          R"({"candidates":[{"content":{"parts":[{"executableCode":{"code":"print 1","id":"c"}},)"
          R"({"codeExecutionResult":{"output":"1","id":"c"}},)"
          R"({"inlineData":{"mimeType":"image/png","data":"iVBORw0KGgo="}}]},"finishReason":"STOP",)"
          R"("groundingMetadata":{"groundingChunks":[{"web":{"uri":"u","title":"t"}},)"
          R"({"retrievedContext":{"uri":"r","text":"passage","ragChunk":{"pageSpan":{}}}},)"
          // Repeated names, and names that read alike once in snake case.
          R"({"web":{"uri":"u","pageTitle":"p","page_title":"q","pageTitle":"r","uri":"v",)"
          R"("tags":[{"aB":1,"a_b":2,"aB":3},[true,null,1.5,-2]]}}]}}]})"}) {
    bodies.push_back(extra);
  }
  // The invokers need a server to be built, but no request is made: both readers get their text
  // from the loop below.
  morv_test::ProviderServer server("");
  LMInvokerOptions structured_options;
  // A schema makes the invoker treat the answer as structured, so the same body can be read
  // differently from the plain one.
  structured_options.response_schema =
      morv_inference::schema::ResponseSchema(Json{{"title", "Answer"}, {"type", "object"}});
  auto plain = invoker_for(server);
  auto structured = invoker_for(server, std::move(structured_options));
  // The contexts vary what changes the reading: nothing extra, then tools with thinking and
  // images, then a schema with tools. They hold bare pointers, so `plain` and `structured` must
  // outlive them.
  const std::vector<TranslatorContext> contexts = {
      {.invoker = plain.get()},
      {.invoker = plain.get(),
       .has_function_tools = true,
       .thinking_enabled = true,
       .image_generation = true},
      {.invoker = structured.get(), .has_response_schema = true, .has_function_tools = true}};
  for (const std::string& body : bodies) {
    for (const TranslatorContext& context : contexts) {
      // Both sides run inside a callable so that a failure counts as an outcome as well: for `not
      // json` the two readers have to fail alike.
      EXPECT_EQ(
          morv_test::comparable_outcome([&] { return output::process_answer(body, context); }),
          morv_test::comparable_outcome([&] {
            // Parsing takes place within the compared callable, so an error thrown by
            // `read_response` is part of the tree's outcome and does not end the test.
            return morv_test::run(output::process_standard_output(
                platform::google_genai::read_response(body), context));
          }))
          << body.substr(0, 200);
    }
  }
}

}  // namespace
