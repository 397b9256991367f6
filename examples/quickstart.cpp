// A tour of what an application hands the library and gets back: a model id,
// a message with an attachment, a normalised output, and a provider failure
// translated into the library's error family inside the retry loop.
//
//   example_quickstart [model-id]      (default "openai/gpt-5-nano")
#include <boost/asio/awaitable.hpp>
#include <iostream>
#include <string>
#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/retry.hpp"
#include "morv_inference/exceptions.hpp"
#include "morv_inference/schema.hpp"
#include "platform/raw_provider_error.hpp"

namespace schema = morv_inference::schema;
namespace exceptions = morv_inference::exceptions;

namespace {

// A 1x1 PNG image, as an application might receive it in a JSON payload.
constexpr const char* kPixelBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg"
    "==";

// Stands for a provider call that the service refuses with HTTP 429.
boost::asio::awaitable<std::string> rate_limited_call() {
  platform::RawProviderErrorInfo info;
  info.class_path = "openai.RateLimitError";
  info.message = "Rate limit reached for requests";
  info.status_code = 429;
  throw platform::RawProviderError(std::move(info));
  co_return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = argc > 1 ? argv[1] : "openai/gpt-5-nano";
  try {
    const auto model_id = schema::ModelId::from_string(text);
    std::cout << "provider: " << morv_core::to_string(model_id.provider)
              << "\nmodel:    " << model_id.name.value_or("") << "\n\n";

    auto image = schema::attachment::Attachment::from_base64(kPixelBase64, "pixel.png");
    auto message = schema::Message::user(
        std::vector<schema::MessageContent>{std::string("What is in this image?"), image});
    std::cout << "request message:\n" << message.repr() << "\n\n";

    schema::LMOutput output;
    output.add_text("A single transparent pixel.");
    std::cout << "an output as printed:\n" << output.repr() << "\n\n";

    const auto config = morv_core::RetryConfig::with_timeout(30.0).with_error_translator(
        exceptions::InvokerErrorTranslator(model_id.provider, "ExampleInvoker"));
    try {
      morv_core::run_sync([&] { return morv_core::retry(rate_limited_call, config); });
    } catch (const exceptions::BaseInvokerError& error) {
      std::cout << "a provider failure, translated:\n  " << error.code() << "  " << error.what()
                << "\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
