// The words of the Anthropic Messages API, under one set of names.
//
//   config[Key::BETAS] = {InputType::FILES_API_BETA_HEADER};   // "betas"
//   if (block[Key::TYPE] == OutputType::TOOL_USE) { /* ... */ }  // "tool_use"
//   usage.value(Field::CACHE_READ_INPUT_TOKENS, 0);             // "cache_read_input_tokens"
//
// `Key` holds request, message and client keys (every value is the member's
// name in lower case), `InputType` the values written into requests,
// `OutputType` the values the service sends (block, delta and stream-event
// types, batch statuses), and `Field` the further response members the
// invoker reads (usage counts, stream-event members, model capabilities).
// Equal values in different classes are interchangeable in comparisons.
#pragma once

#include <string_view>

namespace morv_inference::lm_invoker::wire::anthropic {

// Spells the Anthropic Messages API vocabulary as compile-time string views, so a mistyped name
// fails to compile where a mistyped literal would silently miss a JSON key. The structs have no
// state and need no instance; they only separate words by where they occur, from keys through sent
// and received values to further response members. The same word may stand in several of them:
// "text" and "thinking" are each a key, a request value and a response value. Views compare by
// content, so such twins match, but changing one leaves the others as they were.
struct Key {
  static constexpr std::string_view ALLOWED_CALLERS = "allowed_callers";
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view BETAS = "betas";
  // Goes with a thinking type of "enabled"; the service wants at least 1024 here and, in ordinary
  // use, less than "max_tokens", since thinking counts towards that limit.
  static constexpr std::string_view BUDGET_TOKENS = "budget_tokens";
  // Marks a block as the end of a cacheable prefix; its value is an object such as {"type":
  // "ephemeral"}, not a bare string.
  static constexpr std::string_view CACHE_CONTROL = "cache_control";
  static constexpr std::string_view CITED_TEXT = "cited_text";
  static constexpr std::string_view CONTAINER = "container";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view DATA = "data";
  static constexpr std::string_view DESCRIPTION = "description";
  static constexpr std::string_view DISPLAY = "display";
  static constexpr std::string_view ENCRYPTED = "encrypted";
  static constexpr std::string_view EXTRA_BODY = "extra_body";
  static constexpr std::string_view EXTRA_HEADERS = "extra_headers";
  static constexpr std::string_view EXTRA_PARAMS = "extra_params";
  static constexpr std::string_view EXTRA_QUERY = "extra_query";
  static constexpr std::string_view FILE_ID = "file_id";
  static constexpr std::string_view FILENAME = "filename";
  static constexpr std::string_view ID = "id";
  static constexpr std::string_view INPUT = "input";
  // Tool definitions carry their JSON schema under this key, whereas Chat Completions puts it
  // under "parameters", so the two are not interchangeable on the wire.
  static constexpr std::string_view INPUT_SCHEMA = "input_schema";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  static constexpr std::string_view MEDIA_TYPE = "media_type";
  static constexpr std::string_view MAX_TOKENS = "max_tokens";
  static constexpr std::string_view MIME_TYPE = "mime_type";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view OUTPUT_TEXT = "output_text";
  static constexpr std::string_view OUTPUT_CONFIG = "output_config";
  static constexpr std::string_view EFFORT = "effort";
  static constexpr std::string_view PARAMETERS = "parameters";
  static constexpr std::string_view PROVIDER = "provider";
  static constexpr std::string_view REQUESTS = "requests";
  static constexpr std::string_view ROLE = "role";
  // Comes with a thinking block and must go back unchanged when that block is replayed, because
  // the service checks it.
  static constexpr std::string_view SIGNATURE = "signature";
  static constexpr std::string_view SKILLS = "skills";
  static constexpr std::string_view SKILL_ID = "skill_id";
  static constexpr std::string_view SKILL_TYPE = "skill_type";
  static constexpr std::string_view SOURCE = "source";
  static constexpr std::string_view STATUS = "status";
  static constexpr std::string_view STOP_REASON = "stop_reason";
  // The system prompt is a top-level request member, not a message with a "system" role.
  static constexpr std::string_view SYSTEM = "system";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view THINKING = "thinking";
  static constexpr std::string_view TOOLS = "tools";
  static constexpr std::string_view TOOL_CHOICE = "tool_choice";
  // Links a tool result to its call: it repeats the "id" of the "tool_use" block being answered.
  static constexpr std::string_view TOOL_USE_ID = "tool_use_id";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view VERSION = "version";
};

// Most values are their member names in lower case, but the beta headers and versioned tool types
// are not, so those cannot be derived from the name and must match the service's spelling exactly.
struct InputType {
  static constexpr std::string_view ADAPTIVE = "adaptive";
  // One of three source types, each with its own companions: "base64" needs "media_type" and
  // "data", "url" needs "url", and "file" needs "file_id".
  static constexpr std::string_view BASE64 = "base64";
  static constexpr std::string_view CODE_EXECUTION = "code_execution";
  // A beta header value, written with hyphens; the tool type below names the same feature with
  // underscores, and swapping them would send an unknown identifier.
  static constexpr std::string_view CODE_EXECUTION_BETA_HEADER = "code-execution-2025-08-25";
  static constexpr std::string_view CODE_EXECUTION_TOOL_TYPE = "code_execution_20250825";
  static constexpr std::string_view ENABLED = "enabled";
  static constexpr std::string_view EPHEMERAL = "ephemeral";
  static constexpr std::string_view FILE = "file";
  static constexpr std::string_view FILES_API_BETA_HEADER = "files-api-2025-04-14";
  static constexpr std::string_view REDACTED_THINKING = "redacted_thinking";
  static constexpr std::string_view SKILLS_BETA_HEADER = "skills-2025-10-02";
  static constexpr std::string_view SUMMARIZED = "summarized";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view THINKING = "thinking";
  static constexpr std::string_view TOOL = "tool";
  static constexpr std::string_view TOOL_RESULT = "tool_result";
  static constexpr std::string_view TOOL_USE = "tool_use";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view WEB_SEARCH = "web_search";
  static constexpr std::string_view WEB_SEARCH_TOOL_TYPE = "web_search_20260209";
};

// In a stream each content block arrives as a start event, its deltas and a stop event, and
// "message_stop" closes the whole message.
struct OutputType {
  static constexpr std::string_view BASH_CODE_EXECUTION_TOOL_RESULT =
      "bash_code_execution_tool_result";
  static constexpr std::string_view CANCELING = "canceling";
  static constexpr std::string_view CONTENT_BLOCK_DELTA = "content_block_delta";
  static constexpr std::string_view CONTENT_BLOCK_START = "content_block_start";
  static constexpr std::string_view CONTENT_BLOCK_STOP = "content_block_stop";
  // Describes a batch as a whole, as do "in_progress" and "canceling"; "succeeded" and "errored"
  // describe single requests, so an ended batch can still hold errored ones.
  static constexpr std::string_view ENDED = "ended";
  static constexpr std::string_view ERRORED = "errored";
  static constexpr std::string_view IN_PROGRESS = "in_progress";
  // Carries a fragment of a tool call's input, which need not be valid JSON until all fragments of
  // the block are joined.
  static constexpr std::string_view INPUT_JSON_DELTA = "input_json_delta";
  static constexpr std::string_view MESSAGE_STOP = "message_stop";
  static constexpr std::string_view REDACTED_THINKING = "redacted_thinking";
  // A tool the service runs itself, unlike "tool_use", which waits for the caller to send back a
  // "tool_result".
  static constexpr std::string_view SERVER_TOOL_USE = "server_tool_use";
  static constexpr std::string_view SUCCEEDED = "succeeded";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TEXT_DELTA = "text_delta";
  static constexpr std::string_view THINKING = "thinking";
  static constexpr std::string_view THINKING_DELTA = "thinking_delta";
  static constexpr std::string_view TOOL_USE = "tool_use";
};

// The input counts do not overlap: with "input_tokens" 100, "cache_creation_input_tokens" 20 and
// "cache_read_input_tokens" 30, the prompt held 150 tokens.
struct Field {
  static constexpr std::string_view CACHE_CREATION_INPUT_TOKENS = "cache_creation_input_tokens";
  static constexpr std::string_view CACHE_READ_INPUT_TOKENS = "cache_read_input_tokens";
  static constexpr std::string_view CAPABILITIES = "capabilities";
  static constexpr std::string_view CITATIONS = "citations";
  static constexpr std::string_view CONTENT_BLOCK = "content_block";
  static constexpr std::string_view DELTA = "delta";
  static constexpr std::string_view INPUT_TOKENS = "input_tokens";
  static constexpr std::string_view MAX_INPUT_TOKENS = "max_input_tokens";
  static constexpr std::string_view MESSAGE = "message";
  static constexpr std::string_view MESSAGES = "messages";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view OUTPUT_TOKENS = "output_tokens";
  static constexpr std::string_view OUTPUT_TOKENS_DETAILS = "output_tokens_details";
  static constexpr std::string_view SUPPORTED = "supported";
  static constexpr std::string_view THINKING_TOKENS = "thinking_tokens";
  static constexpr std::string_view TYPES = "types";
  static constexpr std::string_view USAGE = "usage";
};

}  // namespace morv_inference::lm_invoker::wire::anthropic
