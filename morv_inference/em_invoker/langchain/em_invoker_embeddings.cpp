/*
 * Adapts an embedding invoker to the LangChain interface of documents and queries, both blocking
 * and awaitable. The JSON overloads validate and convert their input, then call the string
 * overloads; a query is embedded as a list of one document. The string overloads check the keyword
 * arguments, turn each text into an attachment or leave it as text, as the use_url and use_base64
 * fields direct, and hand the entries to invoke_many. Entries keep the order of the texts.
 */
#include "morv_inference/em_invoker/langchain/em_invoker_embeddings.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/url_redaction.hpp"
#include "morv_inference/schema/attachment/async_namespace.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/utils/io_utils.hpp"

namespace morv_inference::em_invoker::langchain {

namespace {

using morv_core::Json;

// Expects an array of strings, as _validate_list_input ensures; get throws for an element of
// another type.
std::vector<std::string> texts_of(const Json& texts) {
  std::vector<std::string> result;
  result.reserve(texts.size());
  for (const Json& text : texts) {
    result.push_back(text.get<std::string>());
  }
  return result;
}

struct InvokeArguments {
  std::optional<Json> hyperparameters;
  std::optional<Json> trace_attributes;
};

// Sorts the keyword arguments into the two that invoke_many takes. A null value counts as not
// given, while an unknown name throws even when its value is null.
InvokeArguments invoke_arguments(const Json& kwargs) {
  InvokeArguments arguments;
  if (kwargs.is_null()) {
    return arguments;
  }
  if (!kwargs.is_object()) {
    throw morv_core::TypeError("keyword arguments must be a mapping");
  }
  for (const auto& [name, value] : kwargs.items()) {
    if (name == "hyperparameters") {
      if (!value.is_null())
        arguments.hyperparameters = value;
    } else if (name == "trace_attributes") {
      if (!value.is_null())
        arguments.trace_attributes = value;
    } else {
      throw morv_core::TypeError("invoke() got an unexpected keyword argument '" + name + "'");
    }
  }
  return arguments;
}

// The base64 step: an attachment for media content, otherwise the text.
EMContent base64_entry(std::string text) {
  auto decoded = utils::base64_to_bytes(text);
  // When decoding yields no media bytes the caller's own string is kept, so ordinary text passes
  // through unchanged.
  if (auto* bytes = std::get_if<utils::MediaBytes>(&decoded)) {
    return schema::AttachmentPtr(
        schema::attachment::Attachment::from_bytes(std::move(bytes->data)));
  }
  return EMContent(std::move(text));
}

}  // namespace

std::shared_ptr<EMInvokerEmbeddings> EMInvokerEmbeddings::create(Fields fields) {
  if (!fields.em_invoker) {
    throw morv_core::ValueError("em_invoker: Input should be an instance of BaseEMInvoker");
  }
  return std::shared_ptr<EMInvokerEmbeddings>(new EMInvokerEmbeddings(std::move(fields)));
}

const morv_core::Logger& EMInvokerEmbeddings::_logger() const {
  // The logger is made on first use and kept, so later calls return the same one.
  if (!logger_) {
    logger_.emplace(morv_core::LoggerManager().get_logger(class_name()));
  }
  return *logger_;
}

Json EMInvokerEmbeddings::model_dump() const {
  // The invoker is represented by its model id; the URL policy is not part of the dump.
  return Json{{"em_invoker", fields_.em_invoker->model_id()},
              {"use_base64", fields_.use_base64},
              {"use_url", fields_.use_url}};
}

void EMInvokerEmbeddings::_validate_string_input(const Json& value) const {
  if (!value.is_string()) {
    throw morv_core::ValueError("Expected a single string input, but got " +
                                std::string(morv_core::py_type_name(value)) + ".");
  }
}

void EMInvokerEmbeddings::_validate_list_input(const Json& value) const {
  if (!value.is_array()) {
    throw morv_core::ValueError("Expected a list of strings, but got " +
                                std::string(morv_core::py_type_name(value)) + ".");
  }
  // Type names are collected once each, in order of first appearance, so [1, "a", 2] reports the
  // integer type a single time. The whole list is scanned before throwing, so the message covers
  // every wrong type.
  std::vector<std::string> invalid;
  for (const Json& element : value) {
    if (!element.is_string()) {
      const std::string name = std::string(morv_core::py_type_name(element));
      if (std::find(invalid.begin(), invalid.end(), name) == invalid.end()) {
        invalid.push_back(name);
      }
    }
  }
  if (!invalid.empty()) {
    std::string names;
    for (const std::string& name : invalid) {
      names += (names.empty() ? "" : ", ") + name;
    }
    throw morv_core::ValueError(
        "All elements in the input list must be strings. Invalid types found: " + names + ".");
  }
}

std::vector<EMContent> EMInvokerEmbeddings::_prepare_inputs(std::vector<std::string> texts) const {
  std::vector<EMContent> entries;
  entries.reserve(texts.size());
  for (std::string& text : texts) {
    // The URL test comes first: with both flags on, a text that passes it never reaches the base64
    // step, not even when its attachment fails.
    if (fields_.use_url && morv_core::is_valid_url(text, fields_.url_policy)) {
      try {
        // The URL is copied rather than moved, because the handler still needs text for the log
        // and the fallback.
        entries.emplace_back(schema::AttachmentPtr(schema::attachment::URLAttachment::create(
            {.url = text, .url_policy = fields_.url_policy})));
      } catch (const std::exception& error) {
        // A failed URL is no error for the caller: it is logged in redacted form and the URL
        // itself is embedded as text.
        _logger().info("Failed to convert `" + morv_core::redact_url(text) +
                       "` to URLAttachment. Convert to plain text. Error: " + error.what());
        entries.emplace_back(std::move(text));
      }
    } else if (fields_.use_base64) {
      entries.push_back(base64_entry(std::move(text)));
    } else {
      entries.emplace_back(std::move(text));
    }
  }
  return entries;
}

// Follows the same choices as _prepare_inputs, but awaits the creation of URL attachments, one
// after another, so one slow URL delays those behind it.
boost::asio::awaitable<std::vector<EMContent>> EMInvokerEmbeddings::_aprepare_inputs(
    std::vector<std::string> texts) const {
  std::vector<EMContent> entries;
  entries.reserve(texts.size());
  for (std::string& text : texts) {
    if (fields_.use_url && morv_core::is_valid_url(text, fields_.url_policy)) {
      // The message is copied out because the exception is gone once its handler ends.
      std::string failure;
      try {
        const auto aio = schema::attachment::URLAttachment::aio();
        auto attachment = co_await aio.create(text, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, fields_.url_policy);
        entries.emplace_back(schema::AttachmentPtr(std::move(attachment)));
        // Skips the fallback below, which would otherwise add a second entry for the same text.
        continue;
      } catch (const std::exception& error) {
        failure = error.what();
      }
      _logger().info("Failed to convert `" + morv_core::redact_url(text) +
                     "` to URLAttachment. Convert to plain text. Error: " + failure);
      entries.emplace_back(std::move(text));
    } else if (fields_.use_base64) {
      entries.push_back(base64_entry(std::move(text)));
    } else {
      entries.emplace_back(std::move(text));
    }
  }
  co_return entries;
}

boost::asio::awaitable<std::vector<Vector>> EMInvokerEmbeddings::aembed_documents(
    std::vector<std::string> texts, const Json& kwargs) {
  // Checked before the inputs are prepared, so a wrong keyword throws before any URL attachment is
  // created. As this is a coroutine, it throws when awaited, and kwargs must still be alive then.
  InvokeArguments arguments = invoke_arguments(kwargs);
  std::vector<EMContent> entries = co_await _aprepare_inputs(std::move(texts));
  co_return co_await fields_.em_invoker->invoke_many(std::move(entries),
                                                     std::move(arguments.hyperparameters),
                                                     std::move(arguments.trace_attributes));
}

boost::asio::awaitable<Vector> EMInvokerEmbeddings::aembed_query(std::string text,
                                                                 const Json& kwargs) {
  std::vector<std::string> texts;
  texts.push_back(std::move(text));
  std::vector<Vector> vectors = co_await aembed_documents(std::move(texts), kwargs);
  // at() throws std::out_of_range if the invoker returns no vector, where an unchecked index would
  // be undefined behaviour.
  co_return std::move(vectors.at(0));
}

std::vector<Vector> EMInvokerEmbeddings::embed_documents(std::vector<std::string> texts,
                                                         const Json& kwargs) {
  InvokeArguments arguments = invoke_arguments(kwargs);
  std::vector<EMContent> entries = _prepare_inputs(std::move(texts));
  // The lambda borrows this function's locals and moves out of them, so it may run only once and
  // must finish before the function returns.
  return morv_core::run_sync([&] {
    return fields_.em_invoker->invoke_many(std::move(entries), std::move(arguments.hyperparameters),
                                           std::move(arguments.trace_attributes));
  });
}

Vector EMInvokerEmbeddings::embed_query(std::string text, const Json& kwargs) {
  std::vector<std::string> texts;
  texts.push_back(std::move(text));
  // The vector is moved out of a temporary list, which lives until the return value has been
  // built.
  return std::move(embed_documents(std::move(texts), kwargs).at(0));
}

boost::asio::awaitable<std::vector<Vector>> EMInvokerEmbeddings::aembed_documents(
    const Json& texts, const Json& kwargs) {
  // Validation has to precede texts_of, whose own failure would not name the wrong types. It runs
  // on the first await, so the caller sees the error there and not at the call.
  _validate_list_input(texts);
  co_return co_await aembed_documents(texts_of(texts), kwargs);
}

boost::asio::awaitable<Vector> EMInvokerEmbeddings::aembed_query(const Json& text,
                                                                 const Json& kwargs) {
  _validate_string_input(text);
  co_return co_await aembed_query(text.get<std::string>(), kwargs);
}

std::vector<Vector> EMInvokerEmbeddings::embed_documents(const Json& texts, const Json& kwargs) {
  _validate_list_input(texts);
  // texts_of yields a vector of strings, which selects the string overload instead of calling this
  // one again.
  return embed_documents(texts_of(texts), kwargs);
}

Vector EMInvokerEmbeddings::embed_query(const Json& text, const Json& kwargs) {
  // Here the check runs at the call itself, unlike in the awaitable overload.
  _validate_string_input(text);
  return embed_query(text.get<std::string>(), kwargs);
}

}  // namespace morv_inference::em_invoker::langchain
