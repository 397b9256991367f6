// The protected steps of `BaseLMInvoker` that a provider's translator (free
// functions under internal/<family>/) and the provider tests reach on an
// invoker they hold.
//
//   LMOutputData data = InvokerPeer::extract_structured_output(*context.invoker, input);
//   InvokerPeer::logger(*context.invoker).warning("...");
//   const Json& builtin = InvokerPeer::builtin_config(*context.invoker);  // what a test reads
//
// Only what a translator or a test needs is here; the rest stays with the
// class and its subclasses. Errors are those of the step called.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace morv_inference::lm_invoker::internal {

struct InvokerPeer {
  static const morv_core::Logger& logger(const BaseLMInvoker& invoker) { return invoker._logger(); }
  static schema::LMOutputData extract_structured_output(const BaseLMInvoker& invoker,
                                                        const morv_core::Json& structured_output) {
    return invoker._extract_structured_output(structured_output);
  }
  static const morv_core::Json& builtin_config(const BaseLMInvoker& invoker) {
    return invoker._builtin_config();
  }
  // The operation namespaces prepare batch requests and translate errors with these.
  static std::pair<std::vector<schema::Message>, morv_core::Json> process_input(
      const BaseLMInvoker& invoker, const schema::LMInput& messages,
      const std::optional<morv_core::Json>& config) {
    return invoker._process_input(messages, config);
  }
  static morv_core::Json format_messages(const BaseLMInvoker& invoker,
                                         const std::vector<schema::Message>& messages) {
    return invoker._format_messages(messages);
  }
  // Whether a call with these prepared messages writes its request as text
  // (the awaitable made is dropped unstarted, so nothing is sent).
  static bool writes_request_text(BaseLMInvoker& invoker,
                                  const std::vector<schema::Message>& messages,
                                  const morv_core::Json& config) {
    return invoker._invoke_direct(messages, config, nullptr, false).has_value();
  }
  static const exceptions::error_extractor::BaseErrorExtractor& error_extractor(
      const BaseLMInvoker& invoker) {
    return invoker._error_extractor();
  }
};

}  // namespace morv_inference::lm_invoker::internal
