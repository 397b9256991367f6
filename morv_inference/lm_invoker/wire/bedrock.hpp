// The words of the Bedrock Runtime Converse and ConverseStream operations,
// under one set of names.
//
//   block[Key::TOOL_USE_ID];                         // "toolUseId"
//   Json{{InputType::TEXT, text}};                   // a request text block
//   if (event.type == OutputType::CONTENT_BLOCK_DELTA) { /* ... */ }
//
// `Key` holds the keys of requests, responses and usage (camel case as the
// service spells them; the two response-metadata keys start with a capital),
// `InputType` the request block kinds, `OutputType` the stream-event kinds
// and the response block kinds. Equal values in different classes are
// interchangeable in comparisons.
#pragma once

#include <string_view>

namespace morv_inference::lm_invoker::wire::bedrock {

struct Key {
  static constexpr std::string_view BYTES = "bytes";
  static constexpr std::string_view CACHE_READ_INPUT_TOKENS = "cacheReadInputTokens";
  static constexpr std::string_view CACHE_WRITE_INPUT_TOKENS = "cacheWriteInputTokens";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view DELTA = "delta";
  static constexpr std::string_view DESCRIPTION = "description";
  static constexpr std::string_view ERROR = "error";
  static constexpr std::string_view CODE = "code";
  static constexpr std::string_view FORMAT = "format";
  static constexpr std::string_view FUNCTION = "function";
  static constexpr std::string_view HTTP_STATUS_CODE = "HTTPStatusCode";
  static constexpr std::string_view INPUT = "input";
  static constexpr std::string_view INPUT_SCHEMA = "inputSchema";
  static constexpr std::string_view INPUT_TOKENS = "inputTokens";
  static constexpr std::string_view JSON = "json";
  static constexpr std::string_view MESSAGE = "message";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view RESPONSE = "response";
  static constexpr std::string_view OUTPUT = "output";
  static constexpr std::string_view OUTPUT_TOKENS = "outputTokens";
  static constexpr std::string_view PARAMETERS = "parameters";
  static constexpr std::string_view RESPONSE_METADATA = "ResponseMetadata";
  static constexpr std::string_view ROLE = "role";
  static constexpr std::string_view SOURCE = "source";
  static constexpr std::string_view START = "start";
  static constexpr std::string_view STOP_REASON = "stopReason";
  static constexpr std::string_view STREAM = "stream";
  static constexpr std::string_view SYSTEM = "system";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TOOL = "tool";
  static constexpr std::string_view TOOLS = "tools";
  static constexpr std::string_view TOOL_CHOICE = "toolChoice";
  static constexpr std::string_view TOOL_CONFIG = "toolConfig";
  static constexpr std::string_view TOOLSPEC = "toolSpec";
  static constexpr std::string_view TOOL_USE_ID = "toolUseId";
  static constexpr std::string_view USAGE = "usage";
};

struct InputType {
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TOOL_RESULT = "toolResult";
  static constexpr std::string_view TOOL_USE = "toolUse";
};

struct OutputType {
  static constexpr std::string_view CONTENT_BLOCK_START = "contentBlockStart";
  static constexpr std::string_view CONTENT_BLOCK_DELTA = "contentBlockDelta";
  static constexpr std::string_view CONTENT_BLOCK_STOP = "contentBlockStop";
  static constexpr std::string_view MESSAGE_STOP = "messageStop";
  static constexpr std::string_view METADATA = "metadata";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TOOL_USE = "toolUse";
};

}  // namespace morv_inference::lm_invoker::wire::bedrock
