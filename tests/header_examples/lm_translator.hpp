// The names the examples of the LM invokers' translators take as given: what
// a provider invoker hands its translator for one call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "morv_core/tool.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "platform/http/response.hpp"

namespace header_example {

using morv_inference::lm_invoker::internal::TranslatorContext;
using morv_inference::schema::Message;
using morv_inference::schema::MessageRole;

inline std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> invoker;
extern const TranslatorContext context;
extern morv_inference::output_transformer::OutputTransformerChain& streamer;
inline std::string model;
inline std::vector<Message> messages;
inline Json input, config;
inline std::vector<morv_core::Tool> tools;
inline std::vector<morv_inference::schema::NativeTool> native_tools;
inline std::optional<morv_inference::schema::ResponseSchema> response_schema;
inline morv_inference::schema::ThinkingConfig thinking;
inline platform::http::HttpResponse http_response;

}  // namespace header_example
