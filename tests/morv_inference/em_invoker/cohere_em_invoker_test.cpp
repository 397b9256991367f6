/*
 * Runs the Cohere embedding invoker against loopback servers and checks both the bodies it posts
 * to /v2/embed and what it makes of the replies. The usual order is to register a route on a
 * ProviderServer, create an invoker whose base URL points at it, run the call to its end and then
 * read the recorded requests. Replies come from fixtures, from fixed error bodies, or from a
 * handler that derives each vector from the request, so that a result shows which input it came
 * from.
 */
#include "morv_inference/em_invoker/cohere_em_invoker.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::em_invoker {
namespace cohere_test {

using morv_core::Json;
using morv_test::Reply;

constexpr std::string_view kTruncationWarning = "Auto truncation (END) is deprecated";

// An empty input_type leaves the field of the args untouched, so the invoker's own default
// applies; the first test sees it on the wire as "search_document".
CohereEMInvokerArgs at(const morv_test::ProviderServer& server, std::string input_type = {}) {
  CohereEMInvokerArgs args;
  args.api_key = morv_core::SecretString("co-test");
  args.base_url = server.base_url();
  if (!input_type.empty()) {
    args.input_type = std::move(input_type);
  }
  return args;
}

// The hex escape stops at P, which is no hex digit, so the data are the four bytes 89 50 4E 47. In
// a request they appear as the base64 text iVBORw==.
schema::AttachmentPtr png() {
  return std::make_shared<schema::attachment::Attachment>("\x89PNG", "a.png", "image/png", ".png");
}

// Answers each request with one vector per input, [<index>, <count>] for a
// text and [<index>, -1] for an image, as the service answers embeddings by
// type.
Reply by_position(const morv_test::RecordedRequest& request) {
  const Json body = request.json();
  // One request holds either texts or images, so the presence of "images" is enough to pick the
  // list to answer.
  const bool images = body.contains("images");
  Json vectors = Json::array();
  const Json& inputs = images ? body["images"] : body["texts"];
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    // The second number tells the batches apart: two texts give [0, 2] and [1, 2], while a lone
    // image gives [0, -1], a value no text count can take.
    vectors.push_back({static_cast<double>(k), images ? -1.0 : static_cast<double>(inputs.size())});
  }
  return Reply::json({{"id", "x"}, {"embeddings", {{"float", vectors}}}});
}

TEST(CohereEMInvokerTest, TextsCarryTheInvokersInputTypeWhateverTheCallSays) {
  morv_test::ProviderServer server("");
  server.json("POST", "/v2/embed", "embeddings/cohere/v2-embed-texts-documented.response.json");
  auto invoker = CohereEMInvoker::create("embed-v4.0", at(server));
  EXPECT_EQ(invoker->model_id(), "cohere/embed-v4.0");
  EXPECT_EQ(invoker->model_provider(), "cohere");
  const auto vectors = morv_test::run(
      invoker->invoke_many({"hello", "goodbye"}, Json{{"input_type", "classification"}}));
  ASSERT_EQ(vectors.size(), 2u);
  EXPECT_EQ(vectors[0][0], 0.016296387);
  const auto request = server.last_request();
  EXPECT_EQ(request.path, "/v2/embed");
  EXPECT_EQ(request.header("Authorization"), "Bearer co-test");
  // The whole body is compared, so an additional member fails the test as much as a wrong value.
  // The "classification" given with the call must not show up here.
  EXPECT_EQ(request.json(), (Json{{"texts", {"hello", "goodbye"}},
                                  {"model", "embed-v4.0"},
                                  {"input_type", "search_document"}}));

  // A single input sends the same input type; a text value is stored as given.
  morv_test::ProviderServer query("");
  query.json("POST", "/v2/embed", "embeddings/cohere/v2-embed-query-float.response.json");
  auto querying = CohereEMInvoker::create("embed-v4.0", at(query, "search_query"));
  const Vector one = morv_test::run(querying->invoke_one("Hello, world!"));
  EXPECT_EQ(one.size(), 256u);
  EXPECT_EQ(query.last_request().json()["input_type"], "search_query");
  EXPECT_EQ(query.last_request().json()["texts"], Json::array({"Hello, world!"}));

  try {
    // The input type is checked while the invoker is created, and the error names the set of
    // accepted values.
    CohereEMInvoker::create("embed-v4.0", at(server, "query"));
    // FAIL returns from the test, so a create call that does not throw cannot slip past the catch
    // block.
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_NE(std::string(error.what()).find("CohereInputType"), std::string::npos);
  }
}

TEST(CohereEMInvokerTest, MixedTextsAndImagesReturnToTheirPlaces) {
  morv_test::ProviderServer server("");
  server.http().route("POST", "/v2/embed", by_position);
  auto invoker = CohereEMInvoker::create("embed-v4.0", at(server));
  const auto vectors = morv_test::run(invoker->invoke_many({png(), "a", "b"}));
  // The image stands first in the input but its request goes out second. The text vectors {0, 2}
  // and {1, 2} therefore have to move to places 1 and 2, and the image's {0, -1} to place 0.
  EXPECT_EQ(vectors, (std::vector<Vector>{{0.0, -1.0}, {0.0, 2.0}, {1.0, 2.0}}));
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[0].json()["texts"], Json::array({"a", "b"}));
  EXPECT_EQ(server.requests()[1].json()["images"], Json::array({"data:image/png;base64,iVBORw=="}));

  // A tuple with a fuser: its members embed apart and fuse into one vector.
  EMInvokerOptions options;
  options.vector_fuser = std::string("sum");
  auto fusing = CohereEMInvoker::create("embed-english-v3.0", at(server), options);
  const Vector fused = morv_test::run(fusing->invoke_one(schema::EMTuple{"a", png()}));
  // Sent alone, "a" is answered with {0, 1} and the image with {0, -1}, and their sum is {0, 0}.
  // Any other batching of the two members would change the second number.
  EXPECT_EQ(fused, (Vector{0.0, 0.0}));
}

TEST(CohereEMInvokerTest, TextOnlyModelsRefuseImagesBeforeAnyRequest) {
  morv_test::ProviderServer server("");
  // The second name differs from the embed-english-v3.0 that embeds an image in the test above
  // only by its capital V, so the lookup of models that take images depends on case.
  for (const char* model : {"embed-english-v2.0", "embed-english-V3.0"}) {
    auto invoker = CohereEMInvoker::create(model, at(server));
    EXPECT_FALSE(invoker->is_multimodal());
    try {
      morv_test::run(invoker->invoke_many({"a", png()}));
      FAIL() << model;
    } catch (const exceptions::InvokerRuntimeError& error) {
      EXPECT_NE(error.verbose().find(std::string("The '") + model +
                                     "' model does not support attachments."),
                std::string::npos);
    }
  }
  // The list also holds the text "a"; a count of zero shows that the refusal comes before the
  // texts are sent, not between the two requests.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(CohereEMInvokerTest, TruncationWarningOncePerAttemptUnlessTruncationIsChosen) {
  morv_test::ProviderServer server("");
  server.reply("POST", "/v2/embed", Reply::with_status(500, R"({"message": "boom"})"));
  EMInvokerOptions retrying;
  // Two retries allow three attempts in all, and the tiny delays keep the waits between them
  // short.
  retrying.retry_config = Json{{"max_retries", 2}, {"base_delay", 0.001}, {"max_delay", 0.001}};
  auto invoker = CohereEMInvoker::create("embed-v4.0", at(server), retrying);
  morv_core::LogCapture capture;
  EXPECT_THROW(morv_test::run(invoker->invoke_one("a")), exceptions::ProviderInternalError);
  // Three warnings for three requests show that the warning is raised inside the retried step, not
  // once for the whole call.
  EXPECT_EQ(capture.count(morv_core::LogLevel::kWarning, kTruncationWarning), 3u);
  EXPECT_EQ(server.request_count(), 3u);

  morv_test::ProviderServer ok("");
  ok.json("POST", "/v2/embed", "embeddings/cohere/v2-embed-query-float.response.json");
  EMInvokerOptions truncating;
  truncating.default_hyperparameters = Json{{"truncate", "END"}};
  auto quiet = CohereEMInvoker::create("embed-v4.0", at(ok), truncating);
  // Clears the three warnings of the first invoker, so that the final count covers only the two
  // calls on the quiet one: none for the call that sends "truncate", one for the call that does
  // not.
  capture.clear();
  morv_test::run(quiet->invoke_one("a"));
  EXPECT_EQ(ok.last_request().json()["truncate"], "END");
  // Given hyperparameters replace the defaults: "truncate" is gone again.
  morv_test::run(quiet->invoke_one("a", Json{{"dimensions", 8}}));
  EXPECT_EQ(capture.count(morv_core::LogLevel::kWarning, kTruncationWarning), 1u);
}

TEST(CohereEMInvokerTest, ServiceErrorsTranslate) {
  morv_test::ProviderServer missing("");
  missing.error("POST", "/v2/embed", 404,
                "embeddings/cohere/error-model-not-found-404.response.json");
  // An unknown model answered with 404 becomes an invalid-arguments error for this provider.
  EXPECT_THROW(
      morv_test::run(CohereEMInvoker::create("nonexistent", at(missing))->invoke_one("Hello")),
      exceptions::ProviderInvalidArgsError);

  morv_test::ProviderServer limited("");
  limited.reply("POST", "/v2/embed", Reply::with_status(429, R"({"message": "slow down"})"));
  EXPECT_THROW(
      morv_test::run(CohereEMInvoker::create("embed-v4.0", at(limited))->invoke_one("Hello")),
      exceptions::ProviderRateLimitError);

  // An answer short of a vector fails inside the retry, never misaligned.
  morv_test::ProviderServer short_answer("");
  // The reply holds a single vector of two numbers for two texts. The number of vectors has to be
  // compared with the number of inputs, since the two numbers could otherwise pass for two
  // results.
  short_answer.reply("POST", "/v2/embed", Reply::json({{"embeddings", {{"float", {{0.5, 0.5}}}}}}));
  EXPECT_THROW(
      morv_test::run(
          CohereEMInvoker::create("embed-v4.0", at(short_answer))->invoke_many({"a", "b"})),
      exceptions::ProviderInternalError);
}

}  // namespace cohere_test
}  // namespace morv_inference::em_invoker
