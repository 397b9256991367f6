// The member definitions of `ProviderLMInvoker` and the contract its
// translator meets. Included by a provider's own source only, which then
// instantiates the template for its client and translator:
//
//   #include "morv_inference/lm_invoker/internal/provider_lm_invoker_definitions.hpp"
//   namespace morv_inference::lm_invoker {
//   template class ProviderLMInvoker<platform::anthropic::AsyncAnthropic,
//                                    internal::anthropic::Translator>;
//   }  // namespace morv_inference::lm_invoker
//
// A translator is a struct of static entry points (`LMTranslator` below):
//   wire_messages(role, parts)        -> the wire messages of one message (zero or more)
//   system_config(system_text)        -> the configuration that carries the system text; a
//                                        translator without it keeps the system
//                                        message in place among the others
//   parse_text (text, role, context), parse_attachment / parse_url_attachment /
//   parse_tool_call / parse_tool_result / parse_thinking (content, context)
//                                     -> one content part; a translator leaves
//                                        out a kind its provider does not take,
//                                        and the base's "not supported" stands
//   build_request(model, messages, config, stream, context) -> the request (awaitable)
//   send(client, request)             -> the whole answer (awaitable)
//   process_output(answer, context)   -> the output (awaitable)
//     or, for a translator that reads the answer's text itself:
//   send_answer(client, request)      -> the answer's body, unparsed (awaitable)
//   process_answer(body, context)     -> the output (awaitable); a translator
//                                        whose reading never waits may give
//                                        read_answer(body, context) -> the
//                                        output, which is called instead
//   open_stream(client, request)      -> the provider's event stream (awaitable)
//   process_stream(stream, streamer, context) -> the output, events emitted (awaitable)
// and, for a translator that can write common requests straight to text:
//   write_request(model, messages, config, stream, context)
//                                     -> the written request, or nothing for a
//                                        shape it leaves to the tree
//   send_answer_text(client, written) -> the answer's body, unparsed (awaitable)
//   open_stream_text(client, written) -> the provider's event stream (awaitable)
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"
#include "morv_inference/lm_invoker/internal/response_schema.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "morv_inference/lm_invoker/provider_lm_invoker.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"

namespace morv_inference::lm_invoker {

// The way through a parsed answer: `_invoke` awaits `send` and gives its JSON to `process_output`.
// Both result types must match exactly, so another awaitable type does not satisfy the concept.
template <class T, class RawClient>
concept ReadsAnswerTree = requires(const morv_core::Json& json, morv_core::Json owned,
                                   const internal::TranslatorContext& context, RawClient& client) {
  { T::send(client, owned) } -> std::same_as<boost::asio::awaitable<morv_core::Json>>;
  { T::process_output(json, context) } -> std::same_as<boost::asio::awaitable<schema::LMOutput>>;
};

// The way through unparsed text. `owned` is an lvalue in these checks, so a translator whose
// request parameter is an rvalue reference does not match; taking it by value does.
template <class T, class RawClient>
concept ReadsAnswerText = requires(std::string_view body, morv_core::Json owned,
                                   const internal::TranslatorContext& context, RawClient& client) {
  { T::send_answer(client, owned) } -> std::same_as<boost::asio::awaitable<std::string>>;
  { T::process_answer(body, context) } -> std::same_as<boost::asio::awaitable<schema::LMOutput>>;
};

// An optional extra to the text way. The result must be a plain `LMOutput`, not an awaitable or a
// reference, as it is returned without being awaited.
template <class T>
concept ReadsAnswerAtOnce = requires(std::string_view body,
                                     const internal::TranslatorContext& context) {
  { T::read_answer(body, context) } -> std::same_as<schema::LMOutput>;
};

// What every translator has, whichever way it reads a whole answer.
template <class T, class RawClient>
concept BuildsAndStreams = requires(const morv_core::Json& json, morv_core::Json owned,
                                    schema::MessageRole role,
                                    const internal::TranslatorContext& context, RawClient& client) {
  { T::wire_messages(role, owned) } -> std::same_as<morv_core::Json>;
  {
    T::build_request(std::string(), owned, json, true, context)
    } -> std::same_as<boost::asio::awaitable<morv_core::Json>>;
  // Needs to be callable, with no result type asked for, since each provider may have its own
  // stream type. `_invoke` holds it with `auto`.
  T::open_stream(client, owned);
};

// One way of reading a whole answer is enough. For a translator that has both, `_invoke` takes the
// text way.
template <class T, class RawClient>
concept LMTranslator = BuildsAndStreams<T, RawClient> &&
    (ReadsAnswerTree<T, RawClient> || ReadsAnswerText<T, RawClient>);

template <class RawClient, class Translator>
ProviderLMInvoker<RawClient, Translator>::ProviderLMInvoker(schema::ModelId model_id,
                                                            LMInvokerOptions options)
    : BaseLMInvoker(std::move(model_id), std::move(options)) {
  // Checked when the constructor is instantiated, so a translator that misses the contract stops
  // the build with the concept's name.
  static_assert(LMTranslator<Translator, RawClient>);
}

template <class RawClient, class Translator>
std::shared_ptr<RawClient> ProviderLMInvoker<RawClient, Translator>::client() const {
  return this->retained_client();
}

template <class RawClient, class Translator>
boost::asio::awaitable<void> ProviderLMInvoker<RawClient, Translator>::release_resources() {
  // Hands over the mixin's awaitable as it is, without a coroutine frame of its own.
  return Mixin::release_resources();
}

template <class RawClient, class Translator>
bool ProviderLMInvoker<RawClient, Translator>::_supports_client_config() const {
  return true;
}

// With no variable named here, `_require_call_key` lets a call go on without a ready client.
// Naming one turns that case into an error.
template <class RawClient, class Translator>
std::optional<std::string_view> ProviderLMInvoker<RawClient, Translator>::_missing_key_variable()
    const {
  return std::nullopt;
}

// A ready client settles the question, so the variable is looked up only when there is none.
template <class RawClient, class Translator>
void ProviderLMInvoker<RawClient, Translator>::_require_call_key() const {
  if (this->ready_client_for_call()) {
    return;
  }
  if (auto variable = _missing_key_variable()) {
    internal::throw_missing_call_key(class_name(), *variable);
  }
}

// A snapshot of the settings at the time of the call, apart from `invoker`, which points back at
// this object: a context must not outlive its invoker. Members not listed, such as `mcp_auth`,
// keep their defaults.
template <class RawClient, class Translator>
internal::TranslatorContext ProviderLMInvoker<RawClient, Translator>::_translator_context() const {
  return {.invoker = this,
          .has_response_schema = internal::schema_is_set(response_schema()),
          .has_function_tools = !tools().empty(),
          .thinking_enabled = thinking().enabled};
}

template <class RawClient, class Translator>
boost::asio::awaitable<morv_core::Json> ProviderLMInvoker<RawClient, Translator>::_build_request(
    morv_core::Json messages, const morv_core::Json& config, bool stream) {
  // Lives in this coroutine's frame, and the `co_await` below keeps the frame until the request is
  // built. Returning the translator's awaitable directly would leave it with a dangling reference.
  const internal::TranslatorContext context = _translator_context();
  co_return co_await Translator::build_request(model_name().value_or(std::string()),
                                               std::move(messages), config, stream, context);
}

// Builds the request, checks the key, then borrows a client for the exchange. An error in building
// the request is therefore raised before one about a missing key.
template <class RawClient, class Translator>
boost::asio::awaitable<schema::LMOutput> ProviderLMInvoker<RawClient, Translator>::_invoke(
    morv_core::Json messages, const morv_core::Json& config, OutputTransformerChain* streamer,
    bool stream) {
  // Streaming needs a streamer to emit to. Asked to stream with a null one, the call fetches a
  // whole answer, and the request is built with the same false so that the two agree.
  const bool streaming = stream && streamer != nullptr;
  morv_core::Json request = co_await _build_request(std::move(messages), config, streaming);
  const internal::TranslatorContext context = _translator_context();
  _require_call_key();
  // The lambda is a coroutine that captures by reference; awaiting it here keeps `request`,
  // `context` and `streamer` alive while it runs. It moves `request` out, so it can serve a single
  // run.
  co_return co_await this->with_client([&](Client& client) -> boost::asio::awaitable<LMOutput> {
    if (streaming) {
      // Kept as a local because `process_stream` takes the stream by reference and reads it across
      // suspensions.
      auto events = co_await Translator::open_stream(*client, std::move(request));
      co_return co_await Translator::process_stream(events, *streamer, context);
    }
    if constexpr (ReadsAnswerText<Translator, RawClient>) {
      // The readers below get a view of this string, so it must stay in the frame until the output
      // is made.
      const std::string body = co_await Translator::send_answer(*client, std::move(request));
      if constexpr (ReadsAnswerAtOnce<Translator>) {
        co_return Translator::read_answer(body, context);
      } else {
        co_return co_await Translator::process_answer(body, context);
      }
    } else {
      const morv_core::Json answer = co_await Translator::send(*client, std::move(request));
      co_return co_await Translator::process_output(answer, context);
    }
  });
}

// Checks that `write_request` can be called and nothing more. A translator that has it also needs
// `send_answer_text` and `open_stream_text`, which `_exchange_written` calls.
template <class T>
concept WritesRequestText = requires(const std::vector<schema::Message>& messages,
                                     const morv_core::Json& config,
                                     const internal::TranslatorContext& context) {
  {T::write_request(std::string_view(), messages, config, true, context)};
};

// Names this instantiation, not the object's dynamic type. `_invoke_direct` compares the two to
// find out whether it may skip the separate request steps.
template <class RawClient, class Translator>
const std::type_info& ProviderLMInvoker<RawClient, Translator>::_request_steps_class() const {
  return typeid(ProviderLMInvoker);
}

// Returns nothing when the call must take another way: the translator writes no text, the object
// is of another class, or the translator declines these messages. This is no coroutine, so the
// request is written during the call itself, and an error in writing it is thrown here and not at
// the await.
template <class RawClient, class Translator>
std::optional<boost::asio::awaitable<schema::LMOutput>>
ProviderLMInvoker<RawClient, Translator>::_invoke_direct(const std::vector<Message>& messages,
                                                         const morv_core::Json& config,
                                                         OutputTransformerChain* streamer,
                                                         bool stream) {
  if constexpr (WritesRequestText<Translator>) {
    // A derived class may have its own versions of steps such as `_format_messages`, which written
    // text would bypass. Its type differs from the one named, so it is turned away here.
    if (typeid(*this) != _request_steps_class()) {
      return std::nullopt;
    }
    // The same rule as in `_invoke`: without a streamer the request is written for a whole answer.
    const bool streaming = stream && streamer != nullptr;
    const std::optional<std::string>& model = this->_model_id().name;
    const internal::TranslatorContext context = _translator_context();
    auto written = Translator::write_request(model ? std::string_view(*model) : std::string_view(),
                                             messages, config, streaming, context);
    if (!written) {
      return std::nullopt;
    }
    // A client ready as it is serves the call without `with_client`'s frames.
    if (std::shared_ptr<Client> client = this->ready_client_for_call()) {
      // Taken before the move below, since the order in which arguments are evaluated is not
      // fixed. The object itself stays where it is when the shared pointer moves, so the reference
      // remains good.
      Client& ready = *client;
      // No key check is needed on this way, as `_require_call_key` accepts a ready client at once.
      return _exchange_written(std::move(client), ready, std::move(*written), streamer, streaming,
                               context);
    }
    // No client is ready yet, so the key check and the borrowing wait until the awaitable runs.
    return _invoke_written(std::move(*written), streamer, streaming, context);
  } else {
    return std::nullopt;
  }
}

// Takes the request and the context by value because the locals of `_invoke_direct` are gone by
// the time this coroutine runs. `streamer` stays a plain pointer, so the caller must keep it
// alive.
template <class RawClient, class Translator>
template <class Written>
boost::asio::awaitable<schema::LMOutput> ProviderLMInvoker<RawClient, Translator>::_invoke_written(
    Written request, OutputTransformerChain* streamer, bool stream,
    internal::TranslatorContext context) {
  _require_call_key();
  // The lambda is no coroutine: it passes its captures on at once and returns the awaitable. The
  // null pointer says there is nothing to hold, as the client here is lent by `with_client`.
  co_return co_await this->with_client([&](Client& client) {
    return _exchange_written(nullptr, client, std::move(request), streamer, stream, context);
  });
}

// The unnamed first parameter is needed although nothing reads it: it sits in the coroutine frame
// and keeps the client behind `client` alive across suspensions. Without it, the reference passed
// by `_invoke_direct` could dangle.
template <class RawClient, class Translator>
template <class Written>
boost::asio::awaitable<schema::LMOutput>
ProviderLMInvoker<RawClient, Translator>::_exchange_written(std::shared_ptr<Client> /*held*/,
                                                            Client& client, Written request,
                                                            OutputTransformerChain* streamer,
                                                            bool stream,
                                                            internal::TranslatorContext context) {
  // Both ways here pass a flag that already includes the null check, so `streamer` can be
  // dereferenced. A new caller must keep to that.
  if (stream) {
    auto events = co_await Translator::open_stream_text(*client, std::move(request));
    co_return co_await Translator::process_stream(events, *streamer, context);
  }
  // Owns the text that the reader sees as a view, as in `_invoke`.
  const std::string body = co_await Translator::send_answer_text(*client, std::move(request));
  if constexpr (ReadsAnswerAtOnce<Translator>) {
    co_return Translator::read_answer(body, context);
  } else {
    co_return co_await Translator::process_answer(body, context);
  }
}

// Parses each content on its own, then lets the translator group the parts of one message. The
// result is flat and in order, and its length need not match that of `messages`: with the
// Responses translator, one message of text, tool call and text gives three entries.
template <class RawClient, class Translator>
morv_core::Json ProviderLMInvoker<RawClient, Translator>::_format_messages(
    const std::vector<Message>& messages) const {
  // A text part is written for its message's role (`_parse_text` reads it).
  static const morv_core::Json kAssistantText = {{"role", "assistant"}};
  // Without a role, `_parse_text` falls back to the user's, so the text of a message of any role
  // but the assistant's is written as a user's text.
  static const morv_core::Json kOtherText = morv_core::Json::object();
  morv_core::Json result = morv_core::Json::array();
  for (const auto& message : messages) {
    const morv_core::Json& text_kwargs =
        message.role == schema::MessageRole::kAssistant ? kAssistantText : kOtherText;
    morv_core::Json parts = morv_core::Json::array();
    for (const auto& content : message.contents) {
      parts.push_back(_parse_content(content, text_kwargs));
    }
    // The returned array lives until the loop ends, so its elements can be moved out. An empty
    // array adds nothing for this message.
    for (auto& wire_message : Translator::wire_messages(message.role, std::move(parts))) {
      result.push_back(std::move(wire_message));
    }
  }
  return result;
}

template <class RawClient, class Translator>
std::pair<std::vector<schema::Message>, morv_core::Json>
ProviderLMInvoker<RawClient, Translator>::_handle_system_message(
    std::vector<Message> messages) const {
  // Decided at compile time by whether the translator has `system_config`. If so, the system text
  // leaves the message list and comes back as configuration, the second half of the pair; absent
  // text is passed on too, and the translator decides what it gives.
  if constexpr (requires { Translator::system_config(std::optional<std::string>()); }) {
    auto [rest, system_text] = _separate_system_message(std::move(messages));
    return {std::move(rest), Translator::system_config(system_text)};
  } else {
    return BaseLMInvoker::_handle_system_message(std::move(messages));
  }
}

template <class RawClient, class Translator>
morv_core::Json ProviderLMInvoker<RawClient, Translator>::_parse_attachment(
    const schema::attachment::Attachment& content) const {
  // The check covers the whole call, not just the name. An entry point with a parameter that does
  // not fit is passed over without a build error, and the base's version runs in its place.
  if constexpr (requires { Translator::parse_attachment(content, _translator_context()); }) {
    return Translator::parse_attachment(content, _translator_context());
  } else {
    return BaseLMInvoker::_parse_attachment(content);
  }
}

template <class RawClient, class Translator>
morv_core::Json ProviderLMInvoker<RawClient, Translator>::_parse_url_attachment(
    const schema::attachment::URLAttachment& content) const {
  if constexpr (requires { Translator::parse_url_attachment(content, _translator_context()); }) {
    // The context is a temporary that ends with this statement, so the returned JSON must not
    // depend on references into it.
    return Translator::parse_url_attachment(content, _translator_context());
  } else {
    return BaseLMInvoker::_parse_url_attachment(content);
  }
}

template <class RawClient, class Translator>
morv_core::Json ProviderLMInvoker<RawClient, Translator>::_parse_tool_call(
    const schema::ToolCall& content) const {
  // Chosen per translator when the template is instantiated, so the branch not taken need not
  // compile for it.
  if constexpr (requires { Translator::parse_tool_call(content, _translator_context()); }) {
    return Translator::parse_tool_call(content, _translator_context());
  } else {
    return BaseLMInvoker::_parse_tool_call(content);
  }
}

template <class RawClient, class Translator>
morv_core::Json ProviderLMInvoker<RawClient, Translator>::_parse_tool_result(
    const schema::ToolResult& content) const {
  // Tool results are tested apart from tool calls: a translator may take one kind and leave the
  // other to the base.
  if constexpr (requires { Translator::parse_tool_result(content, _translator_context()); }) {
    return Translator::parse_tool_result(content, _translator_context());
  } else {
    return BaseLMInvoker::_parse_tool_result(content);
  }
}

template <class RawClient, class Translator>
morv_core::Json ProviderLMInvoker<RawClient, Translator>::_parse_thinking(
    const schema::Thinking& content) const {
  // As with the other kinds, the translator's JSON is returned unchanged; placing it among the
  // items is left to `wire_messages`.
  if constexpr (requires { Translator::parse_thinking(content, _translator_context()); }) {
    return Translator::parse_thinking(content, _translator_context());
  } else {
    return BaseLMInvoker::_parse_thinking(content);
  }
}

// The role a text part is written for comes in the keyword arguments
// ({"role": "assistant"}); a user's text otherwise.
template <class RawClient, class Translator>
morv_core::Json ProviderLMInvoker<RawClient, Translator>::_parse_text(
    const std::string& content, const morv_core::Json& kwargs) const {
  // The order of the tests matters: `kwargs` is const, so its "role" may be indexed only once it
  // is known to be an object that holds one.
  const bool assistant =
      kwargs.is_object() && kwargs.contains("role") && kwargs["role"] == "assistant";
  const auto role = assistant ? schema::MessageRole::kAssistant : schema::MessageRole::kUser;
  // The translator is given the role alone, so other keyword arguments do not reach it. The base's
  // version gets `kwargs` whole.
  if constexpr (requires { Translator::parse_text(content, role, _translator_context()); }) {
    return Translator::parse_text(content, role, _translator_context());
  } else {
    return BaseLMInvoker::_parse_text(content, kwargs);
  }
}

}  // namespace morv_inference::lm_invoker
