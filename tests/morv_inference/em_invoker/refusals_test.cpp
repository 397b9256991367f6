// Inputs a provider refuses inside its call: the refusal is translated as the
// provider's own failures are and recorded on the call's span, and nothing
// reaches the service.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/em_invoker/azure_openai_em_invoker.hpp"
#include "morv_inference/em_invoker/bedrock_em_invoker.hpp"
#include "morv_inference/em_invoker/cohere_em_invoker.hpp"
#include "morv_inference/em_invoker/huggingface_em_invoker.hpp"
#include "morv_inference/em_invoker/jina_em_invoker.hpp"
#include "morv_inference/em_invoker/twelvelabs_em_invoker.hpp"
#include "morv_inference/em_invoker/voyage_em_invoker.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/span_recorder.hpp"

namespace morv_inference::em_invoker {
namespace {

using morv_core::Json;
using morv_core::SecretString;

// The bytes are the same four for every attachment, so a row differs only in the MIME type and
// file name it passes; no real image, clip or track is needed for a refusal.
schema::AttachmentPtr file_of(std::string mime_type, std::string name) {
  return std::make_shared<schema::attachment::Attachment>("DATA", std::move(name),
                                                          std::move(mime_type), "");
}

// Carries an address and no bytes. The row that uses it pairs it with an image MIME type, so the
// expected refusal names the attachment's class and not its media type.
schema::AttachmentPtr image_url() {
  auto attachment = std::make_shared<schema::attachment::URLAttachment>();
  attachment->url = "https://example.com/a.png";
  attachment->mime_type = "image/png";
  return attachment;
}

// One row of the parameterised suite. `make` is a factory and not a finished invoker, because the
// server's address is known only once the test body has started its own server. `name` ends up in
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct Refusal {
  std::string name;
  std::function<std::shared_ptr<BaseEMInvoker>(const std::string& url)> make;
  EMContent input;
  // Looked up as a part of the error's verbose text, so the translation may put words of its own
  // around it.
  std::string message;
};

std::vector<Refusal> refusals() {
  return {
      {"CohereImageOnTextModel",
       [](const std::string& url) {
         return CohereEMInvoker::create("embed-english-v2.0",
                                        {.api_key = SecretString("co-test"), .base_url = url});
       },
       file_of("image/png", "a.png"),
       "The 'embed-english-v2.0' model does not support attachments."},
      {"JinaImageOnTextModel",
       [](const std::string& url) {
         return JinaEMInvoker::create("jina-embeddings-v3",
                                      {.api_key = SecretString("jina_test"), .base_url = url});
       },
       file_of("image/png", "a.png"),
       "The 'jina-embeddings-v3' model does not support attachments."},
      {"JinaUrlAttachment",
       [](const std::string& url) {
         return JinaEMInvoker::create("jina-clip-v2",
                                      {.api_key = SecretString("jina_test"), .base_url = url});
       },
       image_url(), "`URLAttachment` is not supported."},
      {"BedrockImageOnTitan",
       [](const std::string& url) {
         // Bedrock gets the server's address through `model_kwargs` as `endpoint_url`, where
         // Cohere and Jina have a `base_url` argument.
         BedrockEMInvokerArgs args;
         args.access_key_id = "AKIDEXAMPLE";
         args.secret_access_key = SecretString("secret");
         args.model_kwargs = Json{{"endpoint_url", url}};
         return BedrockEMInvoker::create("amazon.titan-embed-text-v2", args);
       },
       file_of("image/png", "a.png"),
       "The 'amazon.titan-embed-text-v2' model does not support "
       "attachments."},
      {"TwelveLabsVideoWithoutFuser",
       [](const std::string& url) {
         // No options are passed, so no fuser is set, and that is the one cause of this refusal.
         return TwelveLabsEMInvoker::create(
             "marengo3.0",
             {.api_key = SecretString("tlk_test"), .model_kwargs = Json{{"base_url", url}}});
       },
       file_of("video/mp4", "a.mp4"), "Vector fuser is required to process video embedding."},
      {"TwelveLabsAudioInMixedInput",
       [](const std::string& url) {
         // Without a fuser the tuple is taken as one mixed input. Its text is acceptable there, so
         // the audio part alone causes the refusal.
         return TwelveLabsEMInvoker::create(
             "marengo3.0",
             {.api_key = SecretString("tlk_test"), .model_kwargs = Json{{"base_url", url}}});
       },
       schema::EMTuple{"a dog", file_of("audio/mpeg", "a.mp3")},
       "Unsupported attachment type in mix modality input: audio/mpeg. Only text and image are "
       "supported."},
  };
}

class ProviderRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ProviderRefusal, IsTranslatedAndRecordedOnTheSpanWithNothingSent) {
  morv_test::FakeHttpServer server;
  morv_test::SpanRecorder spans;
  auto invoker = GetParam().make(server.base_url());
  // Stays like this if the call returns normally, so the search below then fails and prints it
  // instead of passing unnoticed.
  std::string message = "<no error>";
  try {
    morv_test::run(invoker->invoke_one(GetParam().input));
  } catch (const exceptions::InvokerRuntimeError& error) {
    message = error.verbose();
  }
  EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
  EXPECT_EQ(server.request_count(), 0u);
  // Accepted connections are counted as well, because a connection opened and dropped before any
  // request would not show in the request count.
  EXPECT_EQ(server.accept_count(), 0u);
  // This has to stop the test when it fails, since `front()` on an empty list is undefined.
  ASSERT_EQ(spans.spans().size(), 1u);
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(spans.spans().front(), "error.type"),
            "InvokerRuntimeError");
}

// gtest calls `refusals()` to list the parameters before any test body runs, so building the table
// must not need a server.
INSTANTIATE_TEST_SUITE_P(EmbeddingProviders, ProviderRefusal, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return info.param.name;
                         });

// Without a key argument and without its variable, every keyed provider
// refuses its construction the same way, and nothing reaches the network.
TEST(EmbeddingProviderKeys, AMissingKeyIsOneValueError) {
  morv_test::FakeHttpServer server;
  const std::string url = server.base_url();
  // Cohere, Jina and Azure are given the fake server's address, and the accept count at the end
  // covers them. The other three are built with their default address.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"COHERE_API_KEY", [&] { CohereEMInvoker::create("embed-v4.0", {.base_url = url}); }},
      {"JINA_API_KEY", [&] { JinaEMInvoker::create("jina-embeddings-v3", {.base_url = url}); }},
      {"VOYAGE_API_KEY", [&] { VoyageEMInvoker::create("voyage-3.5"); }},
      {"TWELVELABS_API_KEY", [&] { TwelveLabsEMInvoker::create("marengo3.0"); }},
      {"HF_TOKEN", [&] { HuggingFaceEMInvoker::create("m"); }},
      {"AZURE_OPENAI_API_KEY",
       [&] { AzureOpenAIEMInvoker::create(url + "/openai/v1", "deployment"); }},
  };
  for (const auto& [variable, make] : cases) {
    // Scoped to one pass of the loop and made before `make()` runs: a key set in the environment
    // of whoever runs the tests would otherwise let the construction succeed.
    morv_test::ScopedEnv unset(variable, nullptr);
    try {
      make();
      // Reached only when nothing was thrown. Unlike `FAIL()` it does not return, so the remaining
      // providers are still checked.
      ADD_FAILURE() << variable;
    } catch (const morv_core::ValueError& error) {
      // The whole text is compared, so the providers may differ in nothing but the variable's
      // name.
      EXPECT_EQ(std::string(error.what()), "If `api_key` is not provided, the `" + variable +
                                               "` environment variable must be set.");
    }
  }
  EXPECT_EQ(server.accept_count(), 0u);
}

}  // namespace
}  // namespace morv_inference::em_invoker
