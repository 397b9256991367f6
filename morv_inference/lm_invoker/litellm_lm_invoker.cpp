/*
 * Runs each model call through a replaceable completion function, while the Chat Completions
 * parent class parses what comes back. `create` and `from_kwargs` both end in the constructor,
 * which settles the completion function, and in `initialize`, which reports settings that have no
 * effect here. At call time `_invoke` assembles the named arguments, awaits the function, reads
 * either the whole response or the chunk stream, and then awaits the result's `close` on success
 * and on failure alike.
 */
#include "morv_inference/lm_invoker/litellm_lm_invoker.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/lm_invoker/internal/chat_gateway/arguments.hpp"
#include "morv_inference/lm_invoker/internal/litellm/completion.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "platform/openai/chat_completion_chunk.hpp"

namespace morv_inference::lm_invoker {

using morv_core::Json;
using schema::LMOutput;

namespace {

constexpr std::string_view kLiteLLMInvokerName = "LiteLLMLMInvoker";

}  // namespace

boost::asio::awaitable<LiteLLMCompletion> litellm_acompletion(LiteLLMArguments arguments) {
  // The arguments are taken by value, so they live in the coroutine frame until the inner call has
  // finished with them.
  co_return co_await internal::litellm::acompletion(std::move(arguments));
}

std::shared_ptr<LiteLLMLMInvoker> LiteLLMLMInvoker::create(std::string model_id, LiteLLMArgs args,
                                                           LMInvokerOptions options) {
  schema::ModelId id;
  id.provider = schema::ModelProvider::kLiteLLM;
  id.name = std::move(model_id);
  // Read before `options` is moved from: inside the call below, the order in which arguments are
  // evaluated is not fixed. The flag lets `initialize` warn later without looking at the options
  // again.
  const bool client_config_given = options.client_config.has_value();
  return initialized(std::shared_ptr<LiteLLMLMInvoker>(new LiteLLMLMInvoker(
      std::move(id), std::move(args), client_config_given, std::move(options))));
}

std::shared_ptr<BaseLMInvoker> LiteLLMLMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  check_kwarg_names(kwargs, kLiteLLMInvokerName, {"model_id"});
  std::string model_id =
      morv_inference::internal::required_text_kwarg(kwargs, "model_id", kLiteLLMInvokerName);
  // The empty `LiteLLMArgs` selects the default completion function; a custom one can be given
  // only through `create`.
  return create(std::move(model_id), {}, LMInvokerOptions::from_kwargs(kwargs));
}

// An empty `std::function` tests false, so an `acompletion` left unset becomes
// `litellm_acompletion` and `_invoke` can call the member without checking it.
LiteLLMLMInvoker::LiteLLMLMInvoker(schema::ModelId model_id, LiteLLMArgs args,
                                   bool client_config_given, LMInvokerOptions options)
    : OpenAIChatCompletionsLMInvoker(std::move(model_id), {}, std::move(options)),
      acompletion_(args.acompletion ? std::move(args.acompletion)
                                    : LiteLLMCompletionFunction(&litellm_acompletion)),
      client_config_given_(client_config_given) {}

void LiteLLMLMInvoker::initialize() {
  // No client is registered: the completion function makes its own.
  BaseLMInvoker::initialize();
  if (client_config_given_) {
    _logger().warning(
        "client_config is not supported by %r, since it invokes the model via "
        "`litellm.acompletion` rather than through a managed client. Ignoring client_config.",
        class_name());
  }
  morv_core::check_optional_packages("litellm", {"litellm"});
}

boost::asio::awaitable<void> LiteLLMLMInvoker::release_resources() {
  co_return;
}

const std::set<schema::AttachmentType>& LiteLLMLMInvoker::_supported_attachments() const {
  static const std::set<schema::AttachmentType> kSupported = {schema::AttachmentType::kAudio,
                                                              schema::AttachmentType::kImage};
  return kSupported;
}

boost::asio::awaitable<LMOutput> LiteLLMLMInvoker::_invoke(Json messages, const Json& config,
                                                           OutputTransformerChain* streamer,
                                                           bool stream) {
  LiteLLMArguments arguments =
      internal::chat_gateway::call_arguments({{"model", model_name().value_or(std::string())},
                                              {"messages", std::move(messages)},
                                              {"stream", stream}},
                                             config);
  // If this call throws, there is no completion yet and so nothing to close; it stays outside the
  // try block for that reason.
  LiteLLMCompletion completion = co_await acompletion_(std::move(arguments));
  std::optional<LMOutput> output;
  std::exception_ptr error;
  try {
    if (!stream) {
      output = _process_standard_output(completion.response);
    } else if (!completion.chunks) {
      throw morv_core::TypeError("the completion function returned no chunks for a stream");
    } else {
      // The streaming path takes the chain by reference, so a call without a streamer gets an
      // empty one that lives until the await is done.
      OutputTransformerChain silent({});
      output = co_await _process_streaming_output(*completion.chunks, streamer ? *streamer : silent,
                                                  nullptr);
    }
  } catch (...) {
    // `co_await` is not allowed inside a catch handler. The error is kept here so that `close` can
    // be awaited first and the error rethrown afterwards.
    error = std::current_exception();
  }
  if (completion.close) {
    co_await completion.close();
  }
  if (error) {
    std::rethrow_exception(error);
  }
  // `output` is set at this point: each branch above either assigns it or throws.
  co_return std::move(*output);
}

}  // namespace morv_inference::lm_invoker
