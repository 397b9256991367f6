/*
 * Checks the callable that invokers use to turn whatever a provider call throws into an error of
 * the invoker family. It is built from a provider, which selects the extractor, and from the
 * invoker's class name, which is stamped on the results. The tests cover what must pass through
 * untouched, the fallback for a provider without its own entry, and the translator's place inside
 * the retry loop.
 */
#include "morv_inference/exceptions/error_translator.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include "morv_core/retry.hpp"
#include "morv_inference/exceptions.hpp"
#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions {
namespace {

namespace asio = boost::asio;
using schema::ModelProvider;

TEST(InvokerErrorTranslatorTest, TranslatesOnceAndPassesFamilyErrorsThrough) {
  InvokerErrorTranslator translate(ModelProvider::kOpenAI, "OpenAILMInvoker");
  EXPECT_EQ(translate.class_name(), "OpenAILMInvoker");
  std::vector<std::string> names;
  for (const auto& strategy : translate.extractor().extractors()) {
    names.emplace_back(strategy->class_name());
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"OpenAIExtractionStrategy", "CommonExtractionStrategy"}));

  const auto own = ProviderAuthError({.class_name = "Other"}).to_exception_ptr();
  // Family errors come back as the same object, even when they carry the class name of another
  // invoker.
  EXPECT_EQ(translate(own), own);

  const auto raw = morv_test::raised({.class_path = "openai.NotFoundError", .message = "no"});
  const std::exception_ptr once = translate(raw.ptr());
  // Translating twice changes nothing, so nested layers may each apply a translator without
  // wrapping the error again.
  EXPECT_EQ(translate(once), once);
  const BaseInvokerError* error = as_invoker_error(once);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error_class().name(), "ModelNotFoundError");
  EXPECT_EQ(error->class_name(), "OpenAILMInvoker");

  // Asio reports a cancelled operation as operation_aborted. Turning that into a model error would
  // hide the cancellation from the code that asked for it, so the pointer has to come back
  // unchanged.
  const auto cancelled =
      std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
  EXPECT_EQ(translate(cancelled), cancelled);

  InvokerErrorTranslator other(ModelProvider::kOpenAI, "OpenAILMInvoker");
  // Equal arguments still give each translator an extractor of its own.
  EXPECT_NE(&other.extractor(), &translate.extractor());
}

TEST(InvokerErrorTranslatorTest, ProviderWithoutEntryFallsBackToRuntimeError) {
  InvokerErrorTranslator translate(ModelProvider::kGroq, "GroqInvoker");
  // The path is one that the OpenAI strategy would recognise. This provider has no entry, so just
  // the common strategy is asked and the error ends in the fallback.
  const auto raw = morv_test::raised({.class_path = "openai.RateLimitError", .message = "x"});
  // The exception lives as long as a pointer to it does.
  const std::exception_ptr translated = translate(raw.ptr());
  const BaseInvokerError* error = as_invoker_error(translated);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error_class().name(), "InvokerRuntimeError");
  EXPECT_EQ(error->class_name(), "GroqInvoker");
}

// The counter is taken by reference and is touched when the coroutine runs, so it has to outlive
// the whole retry loop.
asio::awaitable<int> rate_limited_call(int& attempts) {
  ++attempts;
  throw morv_test::provider_error({.class_path = "openai.RateLimitError",
                                   .message = "Slow down",
                                   .status_code = 429,
                                   .code = "rate_limit_exceeded"});
  // Control can't get here, but the co_return makes this function a coroutine. The throw therefore
  // surfaces when the call is awaited, inside the retry loop, and not while the awaitable is being
  // created.
  co_return 0;
}

TEST(InvokerErrorTranslatorTest, TranslatesInsideTheRetryLoop) {
  morv_core::RetryConfig config;
  // One retry on top of the first call allows two attempts. The zero delays below keep the test
  // from waiting between them.
  config.max_retries = 1;
  config.base_delay = 0;
  config.max_delay = 0;
  // The configured copy is assigned back, since it is the returned config that carries the
  // translator.
  config = config.with_error_translator(
      InvokerErrorTranslator(ModelProvider::kOpenAI, "OpenAILMInvoker"));

  int attempts = 0;
  asio::io_context context;
  auto result = asio::co_spawn(
      context, morv_core::retry([&attempts] { return rate_limited_call(attempts); }, config),
      asio::use_future);
  // Nothing runs until the context does. Calling get() on the future before this line would block
  // forever, because this thread is the one that drives the coroutine.
  context.run();
  try {
    result.get();
    FAIL() << "the call succeeded";
  } catch (const ProviderRateLimitError& error) {
    // The caller sees the family error, not the provider's exception, which shows that the
    // translation happened before the loop gave up.
    EXPECT_EQ(error.code(), "MORV-INF-RATE-LIMIT");
    EXPECT_EQ(error.class_name(), "OpenAILMInvoker");
    // The detail comes from the provider's code field, not from its message "Slow down".
    EXPECT_EQ(error.debug_info().at("response_detail"), "rate_limit_exceeded");
    EXPECT_EQ(error.debug_info().at("error_type"), "RateLimitError");
  }
  // The rate limit was retried once, so having a translator in place does not stop the retry.
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace morv_inference::exceptions
