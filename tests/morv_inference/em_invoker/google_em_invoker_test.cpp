/*
 * Tests the Google embedding invoker on its two routes: with an API key it posts to
 * batchEmbedContents, and with service account credentials it fetches a token and posts to predict
 * or embedContent. Which credentials the args hold decides the route, and model_kwargs carries the
 * loopback address in the tests that send requests. A route is registered for the exact model
 * path, then the call runs, and the recorded bodies are compared with fixtures or with literal
 * JSON.
 */
#include "morv_inference/em_invoker/google_em_invoker.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::em_invoker {
namespace {

using morv_core::Json;
using morv_test::Reply;

// Member order of the recordings is the cassette's, not the wire's.
nlohmann::json unordered(const std::string& text) {
  // nlohmann::json sorts object members by key, so two texts that differ only in member order
  // parse to equal values. Array order still counts.
  return nlohmann::json::parse(text);
}

// The server address goes through model_kwargs, the same map that holds other client parameters.
GoogleEMInvokerArgs keyed(const morv_test::ProviderServer& server) {
  GoogleEMInvokerArgs args;
  args.api_key = morv_core::SecretString("google-key");
  args.model_kwargs = Json{{"base_url", server.base_url()}};
  return args;
}

// The first number is the position, so a count of 3 gives {0, 0.5}, {1, 0.5} and {2, 0.5}. The
// count passed in has to equal the number of contents the invoker sends.
Json embeddings_answer(std::size_t count) {
  Json embeddings = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    embeddings.push_back({{"values", {static_cast<double>(i), 0.5}}});
  }
  return Json{{"embeddings", embeddings}};
}

// The seven bytes of PNGDATA travel as the base64 text UE5HREFUQQ==.
schema::AttachmentPtr image() {
  return std::make_shared<schema::attachment::Attachment>("PNGDATA", "a.png", "image/png", ".png");
}

TEST(GoogleEMInvokerTest, BatchEmbedContentsAsRecorded) {
  morv_test::ProviderServer server("");
  server.json("POST", "/v1beta/models/gemini-embedding-2-preview:batchEmbedContents",
              "embeddings/google/batch-embed-dimensions-768.response.json");
  auto invoker = GoogleEMInvoker::create("gemini-embedding-2-preview", keyed(server));
  // The options are given in snake case, and the comparison with the recorded request checks how
  // they are spelled and placed in the body.
  const Vector vector = morv_test::run(invoker->invoke_one(
      "Hello, world!", Json{{"task_type", "RETRIEVAL_QUERY"}, {"output_dimensionality", 768}}));
  EXPECT_EQ(unordered(server.body(0)),
            unordered(morv_test::read_fixture(
                "embeddings/google/batch-embed-dimensions-768.request.json")));
  EXPECT_EQ(server.last_request().header("x-goog-api-key"), "google-key");
  EXPECT_EQ(vector.size(), 768u);
  EXPECT_EQ(invoker->_get_otel_provider_name(), "gcp.gen_ai");
}

TEST(GoogleEMInvokerTest, TuplesNativelyOrThroughFusion) {
  morv_test::ProviderServer server("");
  // Two vectors are enough, because this model takes the tuple as one content with two parts and
  // the plain text is the other content.
  server.reply("POST", "/v1beta/models/gemini-embedding-2-preview:batchEmbedContents",
               Reply::json(embeddings_answer(2)));
  auto native = GoogleEMInvoker::create("gemini-embedding-2-preview", keyed(server));
  const auto vectors =
      morv_test::run(native->invoke_many({"caption", schema::EMTuple{"a cat", image()}}));
  EXPECT_EQ(vectors, (std::vector<Vector>{{0.0, 0.5}, {1.0, 0.5}}));
  const Json requests = server.last_request().json()["requests"];
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(
      requests[1]["content"],
      (Json{{"parts", Json::array({{{"text", "a cat"}},
                                   {{"inlineData",
                                     {{"mimeType", "image/png"}, {"data", "UE5HREFUQQ=="}}}}})}}));

  // The same tuple on a model without native support needs a fuser, so it is refused with a
  // ValueError.
  auto plain = GoogleEMInvoker::create("gemini-embedding-001", keyed(server));
  EXPECT_THROW(morv_test::run(plain->invoke_many({schema::EMTuple{"a cat", image()}})),
               morv_core::ValueError);
  morv_test::ProviderServer fused_server("");
  // Three vectors this time: "x", "a cat" and the image are embedded apart before fusion.
  fused_server.reply("POST", "/v1beta/models/gemini-embedding-001:batchEmbedContents",
                     Reply::json(embeddings_answer(3)));
  EMInvokerOptions average;
  average.vector_fuser = schema::VectorFuserType::kAverage;
  auto fused = GoogleEMInvoker::create("gemini-embedding-001", keyed(fused_server), average);
  const auto two = morv_test::run(fused->invoke_many({"x", schema::EMTuple{"a cat", image()}}));
  // "x" keeps {0, 0.5}. The tuple's members come back as {1, 0.5} and {2, 0.5}, whose average is
  // {1.5, 0.5}.
  EXPECT_EQ(two, (std::vector<Vector>{{0.0, 0.5}, {1.5, 0.5}}));
  EXPECT_EQ(fused_server.last_request().json()["requests"].size(), 3u);
}

TEST(GoogleEMInvokerTest, EveryMediaKindTravelsInline) {
  morv_test::ProviderServer server("");
  server.reply("POST", "/v1beta/models/gemini-embedding-001:batchEmbedContents",
               Reply::json(embeddings_answer(4)));
  auto invoker = GoogleEMInvoker::create("gemini-embedding-001", keyed(server));
  // The name and the empty extension say nothing about the kind, so the MIME type alone has to
  // carry it. The declared return type turns the concrete pointer into an AttachmentPtr.
  const auto file = [](std::string data, std::string mime) -> schema::AttachmentPtr {
    return std::make_shared<schema::attachment::Attachment>(std::move(data), "f", std::move(mime),
                                                            "");
  };
  morv_test::run(invoker->invoke_many({file("ID3", "audio/mpeg"), file("%PDF", "application/pdf"),
                                       file("MP4", "video/mp4"), file("GIF", "image/gif")}));
  const Json requests = server.last_request().json()["requests"];
  ASSERT_EQ(requests.size(), 4u);
  // Expected payloads in input order. Three bytes such as "ID3" encode to four characters without
  // padding, while the four bytes of "%PDF" need two padding signs.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"audio/mpeg", "SUQz"},
      {"application/pdf", "JVBERg=="},
      {"video/mp4", "TVA0"},
      {"image/gif", "R0lG"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(requests[i]["content"]["parts"],
              Json::array({{{"inlineData",
                             {{"mimeType", expected[i].first}, {"data", expected[i].second}}}}}));
    // Each entry of the batch names the model again, with the "models/" prefix that the path also
    // has.
    EXPECT_EQ(requests[i]["model"], "models/gemini-embedding-001");
  }
}

TEST(GoogleEMInvokerTest, UrlAttachmentsAndErrors) {
  morv_test::ProviderServer server("");
  server.error("POST", "/v1beta/models/nonexistent-model:batchEmbedContents", 404,
               "embeddings/google/error-model-not-found-404.response.json");
  auto invoker = GoogleEMInvoker::create("nonexistent-model", keyed(server));
  auto url = std::make_shared<schema::attachment::URLAttachment>();
  url->url = "https://example.com/cat.png";
  url->mime_type = "image/png";
  try {
    // The URL attachment is turned down while the request is being built, so the count below stays
    // at zero and the 404 route is not touched yet.
    morv_test::run(invoker->invoke_many({schema::AttachmentPtr(url)}));
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "`URLAttachment` is not supported.");
  }
  EXPECT_EQ(server.request_count(), 0u);
  // The same invoker now sends a plain text and meets the 404, which becomes a ModelNotFoundError.
  EXPECT_THROW(morv_test::run(invoker->invoke_one("Hello")), exceptions::ModelNotFoundError);
}

TEST(GoogleEMInvokerTest, ClientParametersAndCredentials) {
  EMInvokerOptions ten;
  ten.retry_config = Json{{"timeout", 10.0}};
  GoogleEMInvokerArgs args;
  args.api_key = morv_core::SecretString("secret-google-key");
  // The retry timeout overrides this value. It is converted from seconds to milliseconds, so 10.0
  // appears as 10000.0 in the client parameters.
  args.model_kwargs = Json{{"http_options", {{"timeout", 1}}}};
  auto invoker = GoogleEMInvoker::create("gemini-embedding-001", args, ten);
  EXPECT_EQ(invoker->client_params()["http_options"], (Json{{"timeout", 10000.0}}));
  // The parameters can be dumped as text, so the key must not be among them.
  EXPECT_EQ(invoker->client_params().dump().find("secret-google-key"), std::string::npos);

  GoogleEMInvokerArgs both;
  both.api_key = morv_core::SecretString("k");
  // An empty object still counts as given: the check looks at whether a credential is present, not
  // at what it holds.
  both.credentials_info = Json::object();
  try {
    GoogleEMInvoker::create("m", both);
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "Only one of `api_key`, `credentials_path`, or `credentials_info` may be "
                 "provided. Use `api_key` for Google Gen AI and service account credentials "
                 "(file path or dict)for Google Vertex AI.");
  }

  // The client follows the configuration: nothing is ignored.
  morv_core::LogCapture logs;
  EMInvokerOptions client;
  client.client_config = Json::object();
  GoogleEMInvoker::create("m", {}, client);
  // The scripted invoker of the base tests logs this warning for the same option; an invoker that
  // uses the configuration must stay silent.
  EXPECT_EQ(logs.count(morv_core::LogLevel::kWarning, "client_config is not supported by"), 0u);
}

TEST(GoogleEMInvokerTest, VertexAiSharesOneTokenAcrossCalls) {
  morv_test::ProviderServer server("");
  // Counts the token exchanges. The handler captures it by reference, so it has to outlive the
  // calls.
  int exchanges = 0;
  server.http().route("POST", "/token", [&exchanges](const morv_test::RecordedRequest&) {
    ++exchanges;
    return Reply::json(
        {{"access_token", "ya29.token"}, {"expires_in", 3600}, {"token_type", "Bearer"}});
  });
  server.json("POST",
              "/v1beta1/projects/my-project/locations/us-central1/publishers/google/models/"
              "gemini-embedding-001:predict",
              "embeddings/google/vertex-predict-query.response.json");
  Json info = morv_core::parse_json(
      morv_test::read_fixture("google/service_account_jwt.json"))["service_account_json"];
  // Sends the token exchange to the same loopback server, which is why it is included in the
  // request count at the end.
  info["token_uri"] = server.http().url("/token");
  GoogleEMInvokerArgs args;
  args.credentials_info = info;
  args.project_id = "my-project";
  args.model_kwargs = Json{{"base_url", server.base_url()}};
  auto invoker = GoogleEMInvoker::create("gemini-embedding-001", args);
  // The provider name in telemetry follows the credentials: an API key gives "gcp.gen_ai", a
  // service account gives this one.
  EXPECT_EQ(invoker->_get_otel_provider_name(), "gcp.vertex_ai");
  EXPECT_EQ(invoker->client_params().dump().find("PRIVATE KEY"), std::string::npos);
  const Json query = {{"task_type", "RETRIEVAL_QUERY"}};
  EXPECT_EQ(morv_test::run(invoker->invoke_one("Hello, world!", query)).size(), 256u);
  // The token is announced as valid for 3600 seconds, so this second call has to reuse it and the
  // exchange count stays at one.
  morv_test::run(invoker->invoke_one("Hello, world!", query));
  EXPECT_EQ(exchanges, 1);
  const auto request = server.last_request();
  EXPECT_EQ(request.header("Authorization"), "Bearer ya29.token");
  EXPECT_EQ(
      unordered(request.body),
      unordered(morv_test::read_fixture("embeddings/google/vertex-predict-query.request.json")));

  // Media on Vertex AI: one embedContent request per content.
  server.reply("POST",
               "/v1beta1/projects/my-project/locations/us-central1/publishers/google/models/"
               "gemini-embedding-001:embedContent",
               Reply::json({{"embedding", {{"values", {0.25, 0.5}}}},
                            {"usageMetadata", {{"promptTokenCount", 3}}}}));
  // One image in the list moves the text to embedContent as well. Both calls get the same fixed
  // reply, hence two equal vectors.
  const auto vectors = morv_test::run(invoker->invoke_many({"a text", image()}, query));
  EXPECT_EQ(vectors, (std::vector<Vector>{{0.25, 0.5}, {0.25, 0.5}}));
  const auto last = server.last_request();
  EXPECT_EQ(last.path,
            "/v1beta1/projects/my-project/locations/us-central1/publishers/google/models/"
            "gemini-embedding-001:embedContent");
  // The task type sits at the top level of this body, in camel case.
  EXPECT_EQ(last.json()["taskType"], "RETRIEVAL_QUERY");
  EXPECT_EQ(server.request_count(), 5u);  // a token, two predicts, two embedContents
  EXPECT_EQ(exchanges, 1);
}

}  // namespace
}  // namespace morv_inference::em_invoker
