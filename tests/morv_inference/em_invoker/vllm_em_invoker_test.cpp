/*
 * Runs the vLLM embedding invoker against a local HTTP server and checks both the requests it
 * sends and the vectors it returns. Each input item becomes one chat-style request whose user
 * message holds the item's parts, and the vector comes from the first row of the answer's data.
 * Some tests reply with a recorded fixture, others use by_text, whose answer depends on the
 * request, so results can be matched to inputs although requests run concurrently. The last test
 * covers error statuses, answers that carry no vector and a refused client option.
 */
#include "morv_inference/em_invoker/vllm_em_invoker.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "morv_core/errors.hpp"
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

schema::AttachmentPtr attachment(std::string data, std::string mime) {
  return std::make_shared<schema::attachment::Attachment>(std::move(data), "f", std::move(mime),
                                                          "");
}

schema::AttachmentPtr url_attachment(std::string url, std::string mime) {
  auto attachment = std::make_shared<schema::attachment::URLAttachment>();
  attachment->url = std::move(url);
  attachment->mime_type = std::move(mime);
  return attachment;
}

// Answers each request with its first text's length, so the order of the
// answers can be checked whatever order they arrive in.
Reply by_text(const morv_test::RecordedRequest& request) {
  const Json body = request.json();
  const Json& part = body["messages"][0]["content"][0];
  // Only the first content part is measured; one without text, such as an image or audio part,
  // gives -1.
  const double length =
      part.contains("text") ? static_cast<double>(part["text"].get<std::string>().size()) : -1.0;
  // The second row is a decoy: an invoker that read any row but the first would return 99.
  return Reply::json({{"object", "list"},
                      {"data", Json::array({{{"index", 0}, {"embedding", {length}}},
                                            {{"index", 1}, {"embedding", {99.0}}}})}});
}

TEST(VLLMEMInvokerTest, OneChatStyleRequestPerItem) {
  morv_test::ProviderServer server;
  server.reply("POST", "/embeddings",
               Reply::text(morv_test::read_fixture(
                               "embeddings/vllm/openai-style-dimensions-32.response.json"),
                           "application/json"));
  // The added slash checks that joining the base URL and the endpoint still gives /v1/embeddings,
  // with no doubled slash.
  auto invoker = VLLMEMInvoker::create("jinaai/jina-embeddings-v3", server.base_url() + "/");
  const Vector vector = morv_test::run(invoker->invoke_one("Hi there!"));
  EXPECT_EQ(vector.size(), 32u);
  // -0.3828125 is -49/128, which a double holds exactly, so plain equality is enough.
  EXPECT_EQ(vector[0], -0.3828125);
  const auto request = server.last_request();
  EXPECT_EQ(request.path, "/v1/embeddings");
  // The raw body is compared as text, so key order, spacing and any extra field matter here.
  EXPECT_EQ(request.body,
            R"({"model":"jinaai/jina-embeddings-v3","messages":[{"role":"user","content":)"
            R"([{"type":"text","text":"Hi there!"}]}]})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Accept"), "application/json");
  // With no API key configured, the header must be left out altogether, not sent empty.
  EXPECT_FALSE(request.header("Authorization"));
  EXPECT_EQ(invoker->model_id(), "vllm/jinaai/jina-embeddings-v3");
}

TEST(VLLMEMInvokerTest, ManyItemsConcurrentlyInInputOrder) {
  morv_test::ProviderServer server;
  // Handlers set through http() are registered under the full path, while reply() and error() take
  // it without the /v1 prefix.
  server.http().route("POST", "/v1/embeddings", morv_test::Handler(by_text));
  VLLMEMInvokerArgs args;
  args.api_key = morv_core::SecretString("vllm-key");
  EMInvokerOptions options;
  // Default hyperparameters are merged into the request body and win over the invoker's own
  // fields, so the model sent is "other" although the invoker was created with "m".
  options.default_hyperparameters = Json{{"dimensions", 2}, {"model", "other"}};
  auto invoker = VLLMEMInvoker::create("m", server.base_url(), args, options);
  const auto vectors = morv_test::run(invoker->invoke_many({"a", "bbb", "cc"}));
  // The texts have lengths 1, 3 and 2, so this order holds only if each answer is put back at its
  // input's position.
  EXPECT_EQ(vectors, (std::vector<Vector>{{1}, {3}, {2}}));
  EXPECT_EQ(server.request_count(), 3u);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer vllm-key");
    EXPECT_EQ(request.json()["dimensions"], 2);
    EXPECT_EQ(request.json()["model"], "other");
  }
}

TEST(VLLMEMInvokerTest, MultimodalPartsInTheirWireShape) {
  morv_test::ProviderServer server;
  server.http().route("POST", "/v1/embeddings", morv_test::Handler(by_text));
  auto invoker = VLLMEMInvoker::create("m", server.base_url());
  morv_test::run(invoker->invoke_many({schema::EMTuple{"caption", attachment("PNG", "image/png")},
                                       attachment("PCM", "audio/pcm"),
                                       url_attachment("https://x.example/a.jpg", "image/jpeg"),
                                       url_attachment("https://x.example/a.wav", "audio/pcm")}));
  // The tuple's text and image share one request, so four items give four requests, not five.
  ASSERT_EQ(server.request_count(), 4u);
  std::vector<Json> contents;
  for (const auto& request : server.requests()) {
    contents.push_back(request.json()["messages"][0]["content"]);
  }
  // Concurrent requests can be recorded in any order, so each expected content is searched for
  // instead of being read at a fixed index.
  const auto has = [&contents](const Json& expected) {
    return std::find(contents.begin(), contents.end(), expected) != contents.end();
  };
  // Attachment bytes are sent as base64, PNG becoming UE5H. Images travel as a data URL, inline
  // audio as bare base64 with a separate format.
  EXPECT_TRUE(has(Json::array(
      {{{"type", "text"}, {"text", "caption"}},
       {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,UE5H"}}}}})));
  EXPECT_TRUE(has(Json::array(
      {{{"type", "input_audio"}, {"input_audio", {{"data", "UENN"}, {"format", "pcm"}}}}})));
  // URL attachments pass the link through unchanged, and audio then uses audio_url in place of
  // input_audio.
  EXPECT_TRUE(has(
      Json::array({{{"type", "image_url"}, {"image_url", {{"url", "https://x.example/a.jpg"}}}}})));
  EXPECT_TRUE(has(
      Json::array({{{"type", "audio_url"}, {"audio_url", {{"url", "https://x.example/a.wav"}}}}})));

  EXPECT_THROW(morv_test::run(invoker->invoke_many({attachment("PDF", "application/pdf")})),
               morv_core::ValueError);
  try {
    morv_test::run(invoker->invoke_many({attachment("", "audio/wav")}));
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "Attachment data is empty.");
  }
}

TEST(VLLMEMInvokerTest, StatusErrorsAndAnswersWithoutAVector) {
  morv_test::ProviderServer server;
  server.error("POST", "/embeddings", 400, "embeddings/vllm/error-bad-request-400.response.json");
  auto invoker = VLLMEMInvoker::create("BAAI/bge-m3", server.base_url());
  try {
    morv_test::run(invoker->invoke_one("x"));
    FAIL();
  } catch (const exceptions::BaseInvokerError& error) {
    // An HTTP error must surface as such and not be reported as an answer lacking a vector.
    EXPECT_EQ(std::string(error.what()).find("Failed to get embedding vector"), std::string::npos);
  }
  // Four successful answers with no usable vector: an empty list, no data key, a row without an
  // embedding, and data that is not a list. All must end in the same provider error, not in a JSON
  // exception.
  for (const Json& answer : {Json{{"data", Json::array()}}, Json::object(),
                             Json{{"data", Json::array({{{"index", 0}}})}}, Json{{"data", "x"}}}) {
    morv_test::ProviderServer odd;
    odd.reply("POST", "/embeddings", Reply::json(answer));
    try {
      morv_test::run(VLLMEMInvoker::create("m", odd.base_url())->invoke_one("x"));
      FAIL() << answer.dump();
    } catch (const exceptions::ProviderInternalError& error) {
      EXPECT_NE(
          std::string(error.what()).find("Failed to get embedding vector from the API response."),
          std::string::npos);
    }
  }
  // A timeout inside model_kwargs is refused by create itself, before any request is made.
  VLLMEMInvokerArgs clash;
  clash.model_kwargs = Json{{"timeout", 3}};
  EXPECT_THROW(VLLMEMInvoker::create("m", "http://127.0.0.1:1/v1", clash), morv_core::TypeError);
}

}  // namespace
}  // namespace morv_inference::em_invoker
