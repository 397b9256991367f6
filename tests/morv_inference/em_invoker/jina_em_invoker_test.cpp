/*
 * Exercises the Jina embedding invoker through a scripted HTTP server, from key lookup and request
 * body to answer parsing, retries and error translation. The `at` helper supplies key, address and
 * model keyword arguments, while `png` supplies a tiny attachment for the multimodal cases. Each
 * networked test sets its reply first, runs the invoke coroutine, then inspects the vectors or
 * exception together with the requests the server recorded. The request count is what shows
 * whether a failure happened before sending or after a retry.
 */
#include "morv_inference/em_invoker/jina_em_invoker.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "platform/http/http_client.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::em_invoker {
namespace jina_test {

using morv_core::Json;
using morv_test::Reply;

JinaEMInvokerArgs at(const morv_test::ProviderServer& server, Json model_kwargs = Json::object()) {
  JinaEMInvokerArgs args;
  args.api_key = morv_core::SecretString("jina_test");
  args.base_url = server.base_url();
  args.model_kwargs = std::move(model_kwargs);
  return args;
}

schema::AttachmentPtr png() {
  // Four bytes are enough, because the tests look only at how the content is encoded and never
  // decode an image.
  return std::make_shared<schema::attachment::Attachment>("\x89PNG", "a.png", "image/png", ".png");
}

TEST(JinaEMInvokerTest, KeyFromArgumentOrEnvironment) {
  {
    morv_test::ScopedEnv key("JINA_API_KEY", "jina_env");
    // An empty key is treated as absent, so the environment value makes creation succeed.
    EXPECT_NO_THROW(JinaEMInvoker::create("m", {.api_key = morv_core::SecretString("")}));
  }
  // Declared after the inner scope has ended, so the earlier override is gone before the variable
  // is set to empty.
  morv_test::ScopedEnv none("JINA_API_KEY", "");
  try {
    JinaEMInvoker::create("m");
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "If `api_key` is not provided, the `JINA_API_KEY` environment variable must be "
                 "set.");
  }
}

TEST(JinaEMInvokerTest, BodyMembersInOrderWithModelKwargsWinningInPlace) {
  morv_test::ProviderServer server("/v1");
  server.json("POST", "/embeddings", "embeddings/jina/embeddings-two-texts.response.json");
  auto invoker = JinaEMInvoker::create(
      "jina-embeddings-v3", at(server, {{"late_chunking", false}, {"task", "retrieval.passage"}}));
  // These per-call values compete with the model keyword arguments above: `task` is given in both
  // places, `model` only here, although the body has a `model` member of its own.
  const auto vectors = morv_test::run(invoker->invoke_many(
      {"a", "b"}, Json{{"task", "retrieval.query"}, {"dimensions", 4}, {"model", "jina-v4"}}));
  EXPECT_EQ(vectors, (std::vector<Vector>{{-0.0185, 0.0623, 0.0178, -0.0279},
                                          {0.0412, -0.0077, 0.0531, 0.0102}}));
  const auto request = server.last_request();
  EXPECT_EQ(request.path, "/v1/embeddings");
  EXPECT_EQ(request.header("Authorization"), "Bearer jina_test");
  EXPECT_EQ(request.header("Accept"), "application/json");
  // Compared as text because member order matters. `model` keeps first place but takes the
  // per-call "jina-v4". `task` stays before `dimensions`, where the per-call values put it, yet
  // carries "retrieval.passage" from the model keyword arguments. `late_chunking` is new and goes
  // last.
  EXPECT_EQ(request.body, R"({"model":"jina-v4","input":[{"text":"a"},{"text":"b"}],)"
                          R"("task":"retrieval.passage","dimensions":4,"late_chunking":false})");
}

TEST(JinaEMInvokerTest, OnlyMultimodalModelsTakeImages) {
  morv_test::ProviderServer server("/v1");
  server.http().route("POST", "/v1/embeddings", [](const morv_test::RecordedRequest& request) {
    Json data = Json::array();
    // Builds one answer element per input, so the reply has as many vectors as the request has
    // texts and images.
    for (std::size_t k = 0; k < request.json()["input"].size(); ++k) {
      // The second element answers under "embeddings", the first under both.
      data.push_back(k == 0 ? Json{{"embedding", Json::array()}, {"embeddings", {1.0, 0.0}}}
                            : Json{{"embeddings", {0.0, 1.0}}});
    }
    return Reply::json({{"data", data}});
  });
  auto clip = JinaEMInvoker::create("jina-clip-v2", at(server));
  const auto vectors = morv_test::run(clip->invoke_many({"Hi there!", png()}));
  // The first element's `embedding` is an empty array, so {1.0, 0.0} can only come from
  // `embeddings`: an empty vector does not stop the search for a usable one.
  EXPECT_EQ(vectors, (std::vector<Vector>{{1.0, 0.0}, {0.0, 1.0}}));
  // The text and the image share one request. The image's four bytes become eight base64
  // characters, two of them padding, behind a data URL prefix with its MIME type.
  EXPECT_EQ(
      server.last_request().json()["input"],
      (Json::array({{{"text", "Hi there!"}}, {{"image", "data:image/png;base64,iVBORw=="}}})));

  // The second name differs from the accepted one only in case, so the multimodal check is
  // case-sensitive.
  for (const char* model : {"jina-embeddings-v3", "Jina-Clip-V2"}) {
    try {
      morv_test::run(JinaEMInvoker::create(model, at(server))->invoke_one(png()));
      FAIL() << model;
    } catch (const exceptions::InvokerRuntimeError& error) {
      EXPECT_NE(error.verbose().find(std::string("The '") + model +
                                     "' model does not support attachments."),
                std::string::npos);
    }
  }
  // The one request is the earlier successful call. Both refusals happened before anything was
  // sent.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(JinaEMInvokerTest, AnswersWithoutVectorsFailInsideTheRetry) {
  struct Case {
    const char* name;
    Json answer;
  };
  // Two texts are sent in each case. The replies are successful at HTTP level, so only the content
  // can cause the failure: no `data`, a null vector, an element with no vector, or one vector for
  // two texts. A single bad element fails the whole answer, even when the other one is valid.
  const Case cases[] = {
      {"no data", {{"detail", "ok"}}},
      {"null entry", {{"data", {{{"embedding", nullptr}}, {{"embedding", {0.5}}}}}}},
      {"element without a vector", {{"data", {Json::object(), {{"embedding", {0.5}}}}}}},
      {"fewer vectors than inputs", {{"data", {{{"embedding", {0.5}}}}}}},
  };
  for (const Case& c : cases) {
    morv_test::ProviderServer server("/v1");
    server.reply("POST", "/embeddings", Reply::json(c.answer));
    EMInvokerOptions options;
    // One retry makes the attempts countable, and the delays of a millisecond keep the test quick.
    options.retry_config = Json{{"max_retries", 1}, {"base_delay", 0.001}, {"max_delay", 0.001}};
    auto invoker = JinaEMInvoker::create("jina-embeddings-v3", at(server), options);
    try {
      morv_test::run(invoker->invoke_many({"a", "b"}));
      ADD_FAILURE() << c.name;
    } catch (const exceptions::ProviderInternalError& error) {
      EXPECT_EQ(error.class_name(), "JinaEMInvoker") << c.name;
      // Compares contents through `string_view`; `==` on two `const char*` values would compare
      // addresses.
      if (std::string_view(c.name) == "no data") {
        EXPECT_NE(error.verbose().find(
                      "Internal server error from the model provider. Please try again later."),
                  std::string::npos);
      }
    }
    // One first attempt plus one retry gives two requests. A count of one would mean the answer
    // was parsed outside the retry loop.
    EXPECT_EQ(server.request_count(), 2u) << c.name;
  }
}

TEST(JinaEMInvokerTest, StatusErrorsTranslateByStatus) {
  const std::pair<int, const char*> cases[] = {{401, "ProviderAuthError"},
                                               {429, "ProviderRateLimitError"},
                                               {503, "ProviderOverloadedError"}};
  for (const auto& [status, type] : cases) {
    morv_test::ProviderServer server("/v1");
    server.reply("POST", "/embeddings", Reply::with_status(status, R"({"detail": "no"})"));
    try {
      morv_test::run(JinaEMInvoker::create("jina-embeddings-v3", at(server))->invoke_one("a"));
      ADD_FAILURE() << status;
    } catch (const exceptions::BaseInvokerError& error) {
      EXPECT_STREQ(error.type_name(), type) << status;
    }
  }
}

// The caller's HTTP client given in the model keyword arguments carries the
// requests, stays out of the body and is left open.
TEST(JinaEMInvokerTest, ModelKwargsHttpClientCarriesTheRequests) {
  morv_test::ProviderServer server("/v1");
  server.json("POST", "/embeddings", "embeddings/jina/embeddings-two-texts.response.json");
  platform::http::ClientOptions options;
  // A header that only this client adds, so finding it on the recorded request proves which client
  // sent it.
  options.default_headers.set("X-Team", "search");
  auto http_client = std::make_shared<platform::http::HttpClient>(std::move(options));
  morv_core::Kwargs model_kwargs;
  // `set_object` carries the live client object, which a plain JSON value could not hold.
  model_kwargs.set_object("http_client", http_client);
  model_kwargs.set("task", "retrieval.query");
  morv_core::Kwargs kwargs{{"model_name", "jina-embeddings-v3"},
                           {"api_key", "jina_kw"},
                           {"base_url", server.base_url()}};
  kwargs.set_object("model_kwargs", model_kwargs);
  {
    auto invoker = JinaEMInvoker::from_kwargs(kwargs);
    morv_test::run(invoker->invoke_many({"a", "b"}));
    // The client has been taken out of the keyword arguments, which is why it does not reach the
    // request body.
    EXPECT_EQ(invoker->model_kwargs(), (Json{{"task", "retrieval.query"}}));
  }
  const auto request = server.last_request();
  EXPECT_EQ(request.header("X-Team"), "search");
  EXPECT_EQ(request.header("Authorization"), "Bearer jina_kw");
  EXPECT_EQ(request.body, R"({"model":"jina-embeddings-v3","input":[{"text":"a"},{"text":"b"}],)"
                          R"("task":"retrieval.query"})");
  EXPECT_FALSE(http_client->is_closed());
  // The client was left open for its owner, so the test closes it.
  http_client->close();

  // A JSON string under `http_client` is refused at creation and is not forwarded as a body
  // member.
  EXPECT_THROW(JinaEMInvoker::create("m", at(server, {{"http_client", "not a client"}})),
               morv_core::TypeError);
}

}  // namespace jina_test
}  // namespace morv_inference::em_invoker
