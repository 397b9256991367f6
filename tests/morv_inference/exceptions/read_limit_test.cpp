// An answer larger than the client will hold is no failure to connect: the
// caller is told that the answer passed the read limit, whether the server
// announced its length or streamed it without one, and whether the error
// came through the transport alone or through a provider's client layer.
#include <gtest/gtest.h>

#include <string>

#include "morv_core/event_emitter.hpp"
#include "morv_inference/em_invoker/build_em_invoker.hpp"
#include "morv_inference/exceptions.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/transport_error.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::exceptions {
namespace {

using morv_test::FakeHttpServer;
using morv_test::Reply;

// The family error `work` raised, translated as an invoker translates it.
template <typename Work>
std::unique_ptr<BaseInvokerError> translated(Work work) {
  InvokerErrorTranslator translate(schema::ModelProvider::kOpenAI, "OpenAIEMInvoker");
  try {
    work();
  } catch (...) {
    // The error lives as long as the pointer that holds it.
    const std::exception_ptr held = translate(std::current_exception());
    if (const auto* error = as_invoker_error(held)) {
      return error->clone();
    }
    ADD_FAILURE() << "not translated into the family";
    return nullptr;
  }
  ADD_FAILURE() << "nothing raised";
  return nullptr;
}

// Runs an invoker's `call` and expects it to say that the answer passed
// `limit` bytes.
template <typename Call>
void expect_answer_past(const std::string& limit, Call call) {
  try {
    morv_test::run(call());
    ADD_FAILURE() << "the answer was read";
  } catch (const BaseInvokerError& error) {
    EXPECT_EQ(error.error_class().name(), "InvokerRuntimeError");
    EXPECT_NE(error.message().find("answer exceeded the read limit of " + limit + " bytes"),
              std::string::npos)
        << error.message();
  }
}

TEST(ReadLimitTest, AnAnswerPastTheLimitIsSaidToBe) {
  platform::http::ClientOptions options;
  options.trust_env = false;
  options.limits.max_body_bytes = 4096;
  struct Case {
    const char* name;
    Reply reply;
  };
  Case cases[] = {
      {"length announced", Reply::text(std::string(5000, 'b'), "application/json")},
      {"streamed without a length",
       Reply::stream({std::string(1500, 'b'), std::string(1500, 'b'), std::string(1500, 'b')},
                     "application/json")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.route("GET", "/big", std::move(c.reply));
    platform::http::HttpClient client(options);
    const auto error = translated(
        [&] { morv_test::run(client.send(platform::http::HttpRequest::get(server.url("/big")))); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error_class().name(), "InvokerRuntimeError");
    EXPECT_NE(error->message().find("answer exceeded the read limit of 4096 bytes"),
              std::string::npos)
        << error->message();
  }

  // A connection that breaks is still one, a body cut short (the transport's
  // class of error that passing the limit has too) included.
  FakeHttpServer server;
  server.route("GET", "/cut", Reply::stream({std::string(1500, 'b')}, "application/json").cut());
  server.route("GET", "/reset", Reply::reset_connection());
  platform::http::HttpClient client(options);
  for (const char* path : {"/cut", "/reset"}) {
    SCOPED_TRACE(path);
    const auto error = translated(
        [&] { morv_test::run(client.send(platform::http::HttpRequest::get(server.url(path)))); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error_class().name(), "APIConnectionError");
  }
}

// The invoker's own call, through the OpenAI client layer, against an answer
// of 300 MB with the default limit.
TEST(ReadLimitTest, AnInvokerSaysTheAnswerWasTooLarge) {
  FakeHttpServer server;
  server.route("POST", "/v1/embeddings", [](const morv_test::RecordedRequest&) {
    return Reply::text(std::string(300u << 20, ' '), "application/json");
  });
  auto invoker = em_invoker::build_em_invoker(
      "openai/" + server.url("/v1") + ":text-embedding-3-small", morv_core::Json("sk-test"));
  expect_answer_past("268435456", [&] { return invoker->invoke(schema::EMContent("hello")); });
}

// A streamed answer one of whose event-stream lines passes the line limit
// (32 MiB by default) is reported as such, not as a broken connection.
TEST(ReadLimitTest, AStreamedLinePastTheLimitIsSaidToBe) {
  FakeHttpServer server;
  server.route("POST", "/chat/completions",
               Reply::sse({"data: {\"id\":\"" + std::string((32u << 20) + 1, 'x') + "\"}\n\n"}));
  lm_invoker::OpenAIChatCompletionsArgs args;
  args.api_key = morv_core::SecretString("sk-test");
  args.base_url = server.base_url();
  auto invoker = lm_invoker::OpenAIChatCompletionsLMInvoker::create("gpt-4o-mini", args);
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  expect_answer_past("33554432", [&] {
    return invoker->invoke(schema::LMInput("Hi"), std::nullopt,
                           morv_core::EventEmitter({collector}));
  });
}

// Memory that runs out while a body is held is said to have run out, not
// reported as an unexpected error.
TEST(ReadLimitTest, MemoryRunningOutIsSaidToHave) {
  const auto error = translated([] {
    throw platform::http::transport_error(
        platform::http::class_path::kMemoryError,
        "Ran out of memory holding a response body: 1024 bytes held of 268435456 announced");
  });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error_class().name(), "InvokerRuntimeError");
  EXPECT_NE(error->message().find("Memory ran out while reading the provider's answer: "
                                  "Ran out of memory holding a response body: 1024 bytes held"),
            std::string::npos)
      << error->message();
}

}  // namespace
}  // namespace morv_inference::exceptions
