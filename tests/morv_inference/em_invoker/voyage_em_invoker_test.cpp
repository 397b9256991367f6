/*
 * Runs the Voyage embedding invoker against a local HTTP server and checks mode choice, request
 * shape, fusing and error translation. The model name selects one of three modes, and each mode
 * has its own endpoint and its own layout for inputs. The numbered handler answers every input
 * with its index and the input count, so a returned vector shows both where it came from and how
 * many inputs shared the request. Tests take their key and server address from at(), except where
 * key lookup or the input type is what they examine.
 */
#include "morv_inference/em_invoker/voyage_em_invoker.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::em_invoker {
namespace voyage_test {

using morv_core::Json;
using morv_test::Reply;
using wire::voyage::EmbedMode;

// The server address travels in model_kwargs as base_url. input_type is left alone, so invokers
// built from this use the default, which the standard test shows to be "query".
VoyageEMInvokerArgs at(const morv_test::ProviderServer& server) {
  VoyageEMInvokerArgs args;
  args.api_key = morv_core::SecretString("pa-test");
  args.model_kwargs = Json{{"base_url", server.base_url()}};
  return args;
}

schema::AttachmentPtr png() {
  // The hex escape ends at P, which is no hex digit, so the data is four bytes: 0x89, P, N, G.
  return std::make_shared<schema::attachment::Attachment>("\x89PNG", "a.png", "image/png", ".png");
}

// The MIME type comes first and the URL second; both are strings, so swapped arguments would still
// compile.
schema::AttachmentPtr url_of(std::string mime_type, std::string url) {
  auto attachment = std::make_shared<schema::attachment::URLAttachment>();
  attachment->url = std::move(url);
  attachment->mime_type = std::move(mime_type);
  return attachment;
}

// One vector per input, [<index>, <count>], in the standard answer's shape.
Reply numbered(const morv_test::RecordedRequest& request) {
  const Json body = request.json();
  // The standard endpoint names its list "input", the other two name it "inputs".
  const Json& inputs = body.contains("input") ? body["input"] : body["inputs"];
  Json data = Json::array();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    // The second of three inputs, for example, gets [1, 3].
    Json vector = {static_cast<double>(k), static_cast<double>(inputs.size())};
    // Contextualized answers are nested one level deeper: each document has its own data list,
    // here with a single embedding at index 0, and the outer index gives the document's position.
    if (request.path.ends_with("/contextualizedembeddings")) {
      data.push_back({{"object", "list"},
                      {"data", {{{"object", "embedding"}, {"embedding", vector}, {"index", 0}}}},
                      {"index", k}});
    } else {
      data.push_back({{"object", "embedding"}, {"embedding", vector}, {"index", k}});
    }
  }
  return Reply::json({{"object", "list"}, {"data", data}, {"usage", {{"total_tokens", 3}}}});
}

TEST(VoyageEMInvokerTest, ModeByPrefixAndKey) {
  morv_test::ProviderServer server("/v1");
  const std::pair<const char*, EmbedMode> cases[] = {
      {"voyage-multimodal-3.5", EmbedMode::kMultimodal}, {"voyage-context-4", EmbedMode::kContext},
      {"voyage-4-lite", EmbedMode::kStandard},           {"voyage-code-3", EmbedMode::kStandard},
      {"Voyage-multimodal-3", EmbedMode::kStandard},
  };
  // The prefix match is case-sensitive, so the capitalised "Voyage-multimodal-3" falls through to
  // the standard mode.
  for (const auto& [model, mode] : cases) {
    EXPECT_EQ(VoyageEMInvoker::create(model, at(server))->embed_mode(), mode) << model;
  }
  // An empty environment variable counts as no key, so creation without an explicit one must fail.
  morv_test::ScopedEnv none("VOYAGE_API_KEY", "");
  EXPECT_THROW(VoyageEMInvoker::create("voyage-3.5"), morv_core::ValueError);
  morv_test::ScopedEnv key("VOYAGE_API_KEY", "pa-env");
  // An empty explicit key falls back to the environment. The variable stays set for the checks
  // below, so their failures come from the input type and the option, not from a lacking key.
  EXPECT_NO_THROW(VoyageEMInvoker::create("voyage-3.5", {.api_key = morv_core::SecretString("")}));
  EXPECT_THROW(VoyageEMInvoker::create("voyage-3.5", {.input_type = "search_query"}),
               morv_core::ValueError);
  // The key has its own argument, and passing it through model_kwargs as well is refused.
  EXPECT_THROW(VoyageEMInvoker::create("voyage-3.5", {.model_kwargs = Json{{"api_key", "x"}}}),
               morv_core::TypeError);
}

TEST(VoyageEMInvokerTest, StandardModeSendsTextsWithTheInputType) {
  morv_test::ProviderServer server("/v1");
  server.json("POST", "/embeddings", "embeddings/voyage/embeddings-query-base64.response.json");
  auto invoker = VoyageEMInvoker::create("voyage-3.5", at(server));
  const Vector vector = morv_test::run(invoker->invoke_one(
      "Hello, world!", Json{{"encoding_format", "base64"}, {"truncation", false}}));
  // Although base64 was requested as the encoding, the caller still receives a vector of 1024
  // numbers.
  EXPECT_EQ(vector.size(), 1024u);
  const auto request = server.last_request();
  EXPECT_EQ(request.header("Authorization"), "Bearer pa-test");
  EXPECT_EQ(request.json(), (Json{{"input", {"Hello, world!"}},
                                  {"model", "voyage-3.5"},
                                  {"input_type", "query"},
                                  {"encoding_format", "base64"},
                                  {"truncation", false}}));

  // A null input type travels as null; a hyperparameter replaces it.
  auto untyped = VoyageEMInvoker::create("voyage-3.5", {.api_key = morv_core::SecretString("k"),
                                                        .model_kwargs = at(server).model_kwargs,
                                                        .input_type = std::nullopt});
  morv_test::run(untyped->invoke_one("a"));
  EXPECT_TRUE(server.last_request().json()["input_type"].is_null());
  morv_test::run(invoker->invoke_one("a", Json{{"input_type", "document"}}));
  EXPECT_EQ(server.last_request().json()["input_type"], "document");

  try {
    // Standard mode takes text only, so the image is refused with a message that names the model.
    morv_test::run(VoyageEMInvoker::create("voyage-4-lite", at(server))->invoke_one(png()));
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "The 'voyage-4-lite' model does not support attachments.");
  }
}

TEST(VoyageEMInvokerTest, MultimodalTuplesAreOneInput) {
  morv_test::ProviderServer server("/v1");
  server.http().route("POST", "/v1/multimodalembeddings", numbered);
  auto invoker = VoyageEMInvoker::create("voyage-multimodal-3.5", at(server));
  const auto vectors = morv_test::run(invoker->invoke_many(
      {schema::EMTuple{"a cat", png()}, url_of("video/mp4", "https://example.com/v.mp4"),
       url_of("image/jpeg", "https://example.com/i.jpg")}));
  // The tuple's text and image stay together as one input, so three items give three vectors.
  EXPECT_EQ(vectors.size(), 3u);
  // Inline bytes become a data URL under image_base64, while URL attachments keep their link and
  // are typed image_url or video_url by MIME type.
  EXPECT_EQ(
      server.last_request().json()["inputs"],
      (Json::array(
          {{{"content",
             {{{"type", "text"}, {"text", "a cat"}},
              {{"type", "image_base64"}, {"image_base64", "data:image/png;base64,iVBORw=="}}}}},
           {{"content", {{{"type", "video_url"}, {"video_url", "https://example.com/v.mp4"}}}}},
           {{"content", {{{"type", "image_url"}, {"image_url", "https://example.com/i.jpg"}}}}}})));

  // With a fuser the tuple's members are inputs of their own, fused after.
  EMInvokerOptions options;
  options.vector_fuser = std::string("sum");
  auto fusing = VoyageEMInvoker::create("voyage-multimodal-3.5", at(server), options);
  // The two members come back as [0, 2] and [1, 2], and their sum is [1, 4]. Had the tuple been
  // sent as one input, the result would be [0, 1].
  EXPECT_EQ(morv_test::run(fusing->invoke_one(schema::EMTuple{"a cat", png()})),
            (Vector{1.0, 4.0}));
  EXPECT_EQ(server.last_request().json()["inputs"].size(), 2u);
}

TEST(VoyageEMInvokerTest, ContextualizedSendsEachTextAsADocument) {
  morv_test::ProviderServer server("/v1");
  server.http().route("POST", "/v1/contextualizedembeddings", numbered);
  auto invoker = VoyageEMInvoker::create("voyage-context-4", at(server));
  const auto vectors = morv_test::run(invoker->invoke_many({"t1", "t2", "t3"}));
  // The shared count of 3 shows that all texts went out in a single request, and the rising index
  // shows that input order was kept.
  EXPECT_EQ(vectors, (std::vector<Vector>{{0.0, 3.0}, {1.0, 3.0}, {2.0, 3.0}}));
  // Each text is wrapped in a list of its own, making it a one-chunk document instead of a chunk
  // of a shared one.
  EXPECT_EQ(server.last_request().json()["inputs"],
            (Json::array({Json::array({"t1"}), Json::array({"t2"}), Json::array({"t3"})})));
  // Attachments are refused by validation, the supported set being empty.
  EXPECT_THROW(morv_test::run(invoker->invoke_one(png())), morv_core::ValueError);
}

TEST(VoyageEMInvokerTest, AutoChunkingIsRefusedWhenTrue) {
  morv_test::ProviderServer server("/v1");
  server.http().route("POST", "/v1/embeddings", numbered);
  auto invoker = VoyageEMInvoker::create("voyage-3.5", at(server));
  // Any truthy value is refused, not just the boolean true: 1 and "yes" count as well.
  for (const Json& value : {Json(true), Json(1), Json("yes")}) {
    try {
      morv_test::run(invoker->invoke_one("a", Json{{"enable_auto_chunking", value}}));
      // ADD_FAILURE records the problem and lets the loop go on, so the remaining values are still
      // tried.
      ADD_FAILURE() << value;
    } catch (const exceptions::ProviderInvalidArgsError& error) {
      EXPECT_NE(error.verbose().find("'enable_auto_chunking' is not supported. Please chunk the "
                                     "content before invocation instead."),
                std::string::npos);
    }
  }
  // No request arrived, so the refusal happens before anything is sent.
  EXPECT_EQ(server.request_count(), 0u);
  // A false value is allowed and is forwarded in the body, not dropped.
  morv_test::run(invoker->invoke_one("a", Json{{"enable_auto_chunking", false}}));
  EXPECT_EQ(server.last_request().json()["enable_auto_chunking"], false);
}

TEST(VoyageEMInvokerTest, ServiceErrorsTranslate) {
  morv_test::ProviderServer server("/v1");
  server.error("POST", "/embeddings", 400,
               "embeddings/voyage/error-unsupported-model-400.response.json");
  // The name matches neither special prefix, so the call uses the standard endpoint, where the 400
  // reply is registered.
  EXPECT_THROW(morv_test::run(VoyageEMInvoker::create("nonexistent", at(server))->invoke_one("a")),
               exceptions::ProviderInvalidArgsError);
  // A second server keeps the 429 reply apart from the 400 already registered for the same path.
  // Status 429 must map to the rate limit error, not to the invalid arguments one.
  morv_test::ProviderServer limited("/v1");
  limited.reply("POST", "/embeddings", Reply::with_status(429, R"({"detail": "slow down"})"));
  EXPECT_THROW(morv_test::run(VoyageEMInvoker::create("voyage-3.5", at(limited))->invoke_one("a")),
               exceptions::ProviderRateLimitError);
}

}  // namespace voyage_test
}  // namespace morv_inference::em_invoker
