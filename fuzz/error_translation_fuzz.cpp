// Provider errors carry outside text (messages, bodies, codes): whatever they
// hold, every provider's translator gives an error of the family, and
// translating that again gives it back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "morv_core/json_depth.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/exceptions/error_translator.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "platform/raw_provider_error.hpp"

namespace {

// Class paths the translation tables know, with room for unknown ones.
constexpr const char* kClassPaths[] = {"openai.RateLimitError",
                                       "openai.APIStatusError",
                                       "openai.APITimeoutError",
                                       "anthropic.APIStatusError",
                                       "httpx.ConnectTimeout",
                                       "httpx.RemoteProtocolError",
                                       "botocore.exceptions.ClientError",
                                       "google.genai.errors.APIError",
                                       "grpc.aio.AioRpcError",
                                       "builtins.Exception"};

// Turns a parse failure into nullopt, so text that isn't JSON leaves the field without a value
// instead of ending the run.
std::optional<morv_core::Json> json_or_nothing(const std::string& text) {
  try {
    return morv_core::parse_json(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using morv_inference::schema::ModelProvider;
  FuzzedDataProvider in(data, size);
  const auto providers = morv_core::enum_values<ModelProvider>();
  // The range includes both ends, hence the minus one: with 5 providers the index runs from 0 to
  // 4.
  const ModelProvider provider =
      providers[in.ConsumeIntegralInRange<std::size_t>(0, providers.size() - 1)];

  // The order of the draws below decides which input bytes reach which field, so reordering them
  // changes what a saved input means.
  platform::RawProviderErrorInfo info;
  info.class_path =
      in.ConsumeBool() ? in.PickValueInArray(kClassPaths) : in.ConsumeRandomLengthString(64);
  // Each optional field has its own coin flip, so absent values are tried too; -1 and 999 lie
  // outside the usual HTTP status range.
  if (in.ConsumeBool())
    info.status_code = in.ConsumeIntegralInRange<int>(-1, 999);
  if (in.ConsumeBool())
    info.code = in.ConsumeRandomLengthString(32);
  if (in.ConsumeBool())
    info.grpc_status = "StatusCode." + in.ConsumeRandomLengthString(20);
  info.message = in.ConsumeRandomLengthString(256);
  // Text such as "[1]" parses but is not an object, so it is dropped and the attributes keep their
  // default.
  if (auto attributes = json_or_nothing(in.ConsumeRandomLengthString(256));
      attributes && attributes->is_object()) {
    info.attributes = std::move(*attributes);
  }
  // Takes all that is left, so it has to be the last draw.
  info.body_text = in.ConsumeRemainingBytesAsString();
  info.body = json_or_nothing(info.body_text);

  const morv_inference::exceptions::InvokerErrorTranslator translate(provider, "FuzzInvoker");
  const auto raw = std::make_exception_ptr(platform::RawProviderError(std::move(info)));
  const std::exception_ptr translated = translate(raw);
  if (morv_inference::exceptions::as_invoker_error(translated) == nullptr)
    std::abort();
  // Exception pointers compare by identity: the second pass must return the very same object, and
  // an equal copy would abort.
  if (translate(translated) != translated)
    std::abort();
  return 0;
}
