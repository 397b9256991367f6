// What a provider's translator reads of the invoker it works for: one type for
// every translator, built by the invoker for each call (or each batch answer).
//
//   const TranslatorContext context = _translator_context();  // the provider invoker's
//   if (schema_is_set(context.invoker->response_schema())) { /* ... */ }
//   InvokerPeer::logger(*context.invoker).warning("...");
//
// `invoker` gives the configuration every provider shares (response schema,
// tools, thinking, the structured-output check and the logger, the last two
// through `InvokerPeer`), and the three flags after it are read off it once
// per call; the other members are what only some providers' invokers know,
// left at their defaults by the rest. The context borrows: it
// lives no longer than the call it was made for.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "morv_inference/lm_invoker/openai_hooks.hpp"
#include "morv_inference/schema/native_tool.hpp"

namespace morv_inference::lm_invoker {
class BaseLMInvoker;
}  // namespace morv_inference::lm_invoker

namespace morv_inference::lm_invoker::internal {

struct TranslatorContext {
  const BaseLMInvoker* invoker = nullptr;
  // A response schema asks for structured output.
  bool has_response_schema = false;
  bool has_function_tools = false;
  bool thinking_enabled = false;
  // An image-generation native tool is configured: inline data becomes an
  // attachment, or the call is an image request.
  bool image_generation = false;
  // A code-execution native tool is configured.
  bool code_interpreter = false;
  // The names of the function tools offered, where a provider mixes its own
  // tool calls with the caller's.
  const std::set<std::string>* tool_names = nullptr;
  // The caller's hooks on each item and each stream event of an answer.
  const std::vector<OutputHooks>* output_hooks = nullptr;
  const std::vector<StreamingHooks>* streaming_hooks = nullptr;
  // The MCP credentials that the configuration's tools refer to by index;
  // each request resolves them into its own copy of the body.
  const std::vector<schema::McpConnectorAuth>* mcp_auth = nullptr;
};

}  // namespace morv_inference::lm_invoker::internal
