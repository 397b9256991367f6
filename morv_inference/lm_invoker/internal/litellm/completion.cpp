/*
 * Turns a LiteLLM style argument list into a call on an OpenAI client. `acompletion` first takes
 * the model, address and key out of the arguments, lets `resolve_endpoint` choose the server from
 * the text before the model's first slash, then puts the shortened model text back and sends the
 * rest. Bad arguments and unknown providers fail before a client is built. A plain call closes its
 * client before returning or raising, while a streamed call hands the open client over to its
 * result. Client errors of a kind listed in `litellm_has` leave under a "litellm." class path.
 */
#include "morv_inference/lm_invoker/internal/litellm/completion.hpp"

#include <cstdlib>
#include <exception>
#include <set>

#include "morv_core/errors.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/lm_invoker/internal/chat_gateway/arguments.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_compatible.hpp"
#include "platform/openai/chat_completion_chunk.hpp"
#include "platform/openai/chat_completions.hpp"
#include "platform/openai/client.hpp"
#include "platform/raw_provider_error.hpp"

namespace morv_inference::lm_invoker::internal::litellm {

using morv_core::Json;

namespace {

// The class path also starts the message: "BadRequestError" with "x" gives the class path
// "litellm.BadRequestError" and the message "litellm.BadRequestError: x".
[[noreturn]] void raise(std::string name, std::string message, std::optional<int> status = {}) {
  platform::RawProviderErrorInfo info;
  info.class_path = "litellm." + name;
  info.message = info.class_path + ": " + std::move(message);
  info.status_code = status;
  throw platform::RawProviderError(std::move(info));
}

// LiteLLM's names for the providers whose names differ from ours.
std::optional<schema::ModelProvider> provider_named(const std::string& name) {
  if (name == "together_ai")
    return schema::ModelProvider::kTogetherAI;
  if (name == "moonshot")
    return schema::ModelProvider::kMoonshotAI;
  if (name == "novita")
    return schema::ModelProvider::kNovitaAI;
  if (name == "dashscope")
    return schema::ModelProvider::kAlibaba;
  // Any other name must be one of our own enum texts; an unknown one gives nothing, and the caller
  // then looks for a base address.
  return morv_core::try_parse_enum<schema::ModelProvider>(name);
}

// The OpenAI client's error kinds that LiteLLM raises under the same name.
bool litellm_has(const std::string& name) {
  static const std::set<std::string, std::less<>> names = {
      "AuthenticationError", "BadRequestError",          "NotFoundError",        "RateLimitError",
      "InternalServerError", "UnprocessableEntityError", "PermissionDeniedError"};
  return names.contains(name);
}

// Must be called from inside a catch handler, because the bare `throw` passes on the exception
// being handled. Only the class path changes; message, status and the other details are kept.
[[noreturn]] void rethrow_as_litellm(const platform::RawProviderError& error) {
  const std::string name = error.class_name();
  if (!error.class_path().starts_with("openai.") || !litellm_has(name)) {
    throw;
  }
  platform::RawProviderErrorInfo info = error.info();
  info.class_path = "litellm." + name;
  throw platform::RawProviderError(std::move(info));
}

// Removes the first argument of that name and returns its value, so it can't be sent on as a
// request member. The loop ends right after the erase, which invalidates the iterator.
std::optional<Json> take(LiteLLMArguments& arguments, std::string_view name) {
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (it->first == name) {
      Json value = std::move(it->second);
      arguments.erase(it);
      return value;
    }
  }
  return std::nullopt;
}

// A JSON null counts as not given, so a null "model" raises the same missing-argument error as no
// model at all.
std::optional<std::string> text_of(const std::optional<Json>& value, std::string_view name) {
  if (!value || value->is_null()) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    throw morv_core::TypeError("acompletion() argument '" + std::string(name) +
                               "' must be a string");
  }
  return value->get<std::string>();
}

}  // namespace

Endpoint resolve_endpoint(const std::string& model, const std::optional<std::string>& api_base,
                          const std::optional<morv_core::SecretString>& api_key) {
  // Only the first slash separates: "together_ai/a/b" gives provider "together_ai" and model
  // "a/b". Without a slash the provider is empty and the model text stays whole.
  const std::size_t slash = model.find('/');
  const std::string provider = slash == std::string::npos ? std::string() : model.substr(0, slash);
  Endpoint endpoint;
  endpoint.model = slash == std::string::npos ? model : model.substr(slash + 1);
  endpoint.base_url = api_base;
  endpoint.api_key = api_key;
  if (provider == "openai") {
    return endpoint;
  }
  // Stays null both for an unknown provider and for a known one that has no table row; both go on
  // to the caller's address.
  const CompatibleProvider* row = nullptr;
  if (auto known = provider_named(provider)) {
    row = find_compatible_provider(*known);
  }
  if (row != nullptr) {
    // The caller's address and key each win over the table, independently: one can be given and
    // the other still comes from the row.
    if (!endpoint.base_url) {
      endpoint.base_url = std::string(row->base_url);
    }
    if (!endpoint.api_key) {
      const std::string variable(row->api_key_env);
      const char* value = std::getenv(variable.c_str());
      // A variable set to an empty text counts as unset.
      if (value == nullptr || *value == '\0') {
        raise("AuthenticationError", "Missing API key: set " + variable + " or pass api_key.", 401);
      }
      endpoint.api_key = morv_core::SecretString(value);
    }
    return endpoint;
  }
  // The key becomes empty rather than none here, since with none the client would read
  // OPENAI_API_KEY and send that key to the caller's server.
  if (api_base) {
    // A server of the caller's: a key only when one is given.
    endpoint.api_key = api_key.value_or(morv_core::SecretString());
    return endpoint;
  }
  raise("BadRequestError",
        "LLM Provider NOT provided. Pass in the LLM provider you are trying to call. You passed "
        "model=" +
            model,
        400);
}

boost::asio::awaitable<LiteLLMCompletion> acompletion(LiteLLMArguments arguments) {
  const auto model = text_of(take(arguments, "model"), "model");
  if (!model) {
    throw morv_core::TypeError("acompletion() missing 1 required argument: 'model'");
  }
  auto api_base = text_of(take(arguments, "api_base"), "api_base");
  // "base_url" is taken out even when "api_base" wins, so neither name stays behind in the
  // request.
  if (auto base_url = text_of(take(arguments, "base_url"), "base_url"); !api_base) {
    api_base = base_url;
  }
  std::optional<morv_core::SecretString> api_key;
  if (auto key = text_of(take(arguments, "api_key"), "api_key")) {
    api_key = morv_core::SecretString(std::move(*key));
  }
  Endpoint endpoint = resolve_endpoint(*model, api_base, api_key);

  bool stream = false;
  // Only a boolean true asks for streaming. The argument is read but not removed, as the request
  // itself needs it too.
  for (const auto& [name, value] : arguments) {
    stream = stream || (name == "stream" && value.is_boolean() && value.get<bool>());
  }
  arguments.insert(arguments.begin(), {"model", endpoint.model});
  arguments = chat_gateway::with_extra_body(std::move(arguments), {"model", "messages", "stream"});

  platform::openai::ClientOptions options;
  options.base_url = endpoint.base_url;
  options.api_key = endpoint.api_key;
  auto client = std::make_shared<platform::openai::AsyncOpenAI>(std::move(options));
  LiteLLMCompletion completion;
  // The error is kept here because `co_await` isn't allowed inside a catch handler, and the client
  // must be closed before the error leaves.
  std::exception_ptr error;
  try {
    auto& completions = client->chat().completions();
    if (stream) {
      completion.chunks = std::make_shared<platform::openai::ChatCompletionStream>(
          co_await completions.create_stream(std::move(arguments)));
      // The callback shares ownership of the client, which keeps it alive while the chunks are
      // read. This path returns before the close below, so the receiver has to call `close`.
      completion.close = [client]() -> boost::asio::awaitable<void> { co_await client->close(); };
      co_return completion;
    }
    completion.response = co_await completions.create(std::move(arguments));
  } catch (...) {
    error = std::current_exception();
  }
  co_await client->close();
  if (error) {
    // Rethrown inside a try so that provider errors can be renamed; exceptions of other types pass
    // straight through.
    try {
      std::rethrow_exception(error);
    } catch (const platform::RawProviderError& raw) {
      rethrow_as_litellm(raw);
    }
  }
  co_return completion;
}

}  // namespace morv_inference::lm_invoker::internal::litellm
