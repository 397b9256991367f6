// The words of the OpenAI Responses API, under one set of names.
//
//   body[Key::INSTRUCTIONS] = text;                      // "instructions"
//   if (event.type() == OutputType::TEXT_DELTA) { /* ... */ }     // "response.output_text.delta"
//   if (response[Key::STATUS] == ResponseStatus::FAILED) { /* ... */ }  // "failed"
//
// Every key, item and part type, tool type, stream-event name and status that
// the OpenAI invokers, batches, files and data stores write or read is a
// member here, so provider code never spells a wire string itself. Stream
// events ("response.completed") and statuses ("completed") share member names
// and differ in value.
#pragma once

#include <string_view>

#include "morv_core/string_enum.hpp"

namespace morv_inference::lm_invoker::wire::openai {

// Keys of request, response, usage, tool, error, stream-event and batch-line bodies.
struct Key {
  static constexpr std::string_view ACTION = "action";
  static constexpr std::string_view ALLOWED_TOOLS = "allowed_tools";
  static constexpr std::string_view ANNOTATIONS = "annotations";
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view ARGUMENTS = "arguments";
  static constexpr std::string_view AUTH = "auth";
  static constexpr std::string_view AUTHORIZATION = "authorization";
  static constexpr std::string_view BASE_URL = "base_url";
  static constexpr std::string_view BODY = "body";
  // Found under input_tokens_details and already included in input_tokens: 1000 input tokens with
  // 800 cached leave 200 uncached. Adding the two would count the cached ones twice.
  static constexpr std::string_view CACHED_TOKENS = "cached_tokens";
  static constexpr std::string_view CACHE_WRITE_TOKENS = "cache_write_tokens";
  // Ties a function_call_output to the function_call it answers. It is not the item's own ID, and
  // sending that one back instead would leave the call unanswered.
  static constexpr std::string_view CALL_ID = "call_id";
  static constexpr std::string_view CODE = "code";
  static constexpr std::string_view CONNECTOR_ID = "connector_id";
  static constexpr std::string_view CONTAINER = "container";
  static constexpr std::string_view CONTENT = "content";
  // The caller's own label on a batch line. Batch results may come back in another order, so match
  // them to requests by this and not by position.
  static constexpr std::string_view CUSTOM_ID = "custom_id";
  static constexpr std::string_view DATA_STORES = "data_stores";
  static constexpr std::string_view DEFAULT = "default";
  // A JSON Schema keyword; the dollar sign is part of the key.
  static constexpr std::string_view DEFS = "$defs";
  static constexpr std::string_view DESCRIPTION = "description";
  static constexpr std::string_view DETAIL = "detail";
  static constexpr std::string_view HTTP_CLIENT = "http_client";
  static constexpr std::string_view ERROR = "error";
  static constexpr std::string_view EXTRA_PARAMS = "extra_params";
  // FILE_DATA, FILE_ID and FILE_URL are alternative ways to supply one file: its content inline, a
  // reference to an upload, or an address.
  static constexpr std::string_view FILE_DATA = "file_data";
  static constexpr std::string_view FILE_ID = "file_id";
  static constexpr std::string_view FILE_URL = "file_url";
  static constexpr std::string_view FILENAME = "filename";
  static constexpr std::string_view FORMAT = "format";
  static constexpr std::string_view ID = "id";
  static constexpr std::string_view IMAGE_URL = "image_url";
  static constexpr std::string_view INCLUDE = "include";
  // Holds the REASON why a response ended with the status incomplete, for example the output token
  // limit.
  static constexpr std::string_view INCOMPLETE_DETAILS = "incomplete_details";
  static constexpr std::string_view INPUT = "input";
  static constexpr std::string_view INPUT_TOKENS = "input_tokens";
  static constexpr std::string_view INPUT_TOKENS_DETAILS = "input_tokens_details";
  static constexpr std::string_view INSTRUCTIONS = "instructions";
  static constexpr std::string_view ITEM = "item";
  static constexpr std::string_view JSON_SCHEMA = "json_schema";
  static constexpr std::string_view LOGS = "logs";
  static constexpr std::string_view MESSAGE = "message";
  static constexpr std::string_view MCP_CONNECTOR_AUTH_KWARGS = "mcp_connector_auth_kwargs";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  static constexpr std::string_view METHOD = "method";
  // A value among the keys: it is what goes under METHOD in a batch line. Unlike its neighbours it
  // is upper case.
  static constexpr std::string_view METHOD_POST = "POST";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view OUTPUT = "output";
  static constexpr std::string_view OUTPUTS = "outputs";
  static constexpr std::string_view OUTPUT_TOKENS = "output_tokens";
  static constexpr std::string_view OUTPUT_TOKENS_DETAILS = "output_tokens_details";
  static constexpr std::string_view PARAMETERS = "parameters";
  static constexpr std::string_view REASON = "reason";
  static constexpr std::string_view REASONING = "reasoning";
  static constexpr std::string_view EFFORT = "effort";
  // The bare key on a reasoning item. The INCLUDE option that asks for it is spelled
  // reasoning.encrypted_content, so this constant alone is not a valid entry there.
  static constexpr std::string_view ENCRYPTED_CONTENT = "encrypted_content";
  // Found under output_tokens_details and already included in output_tokens: 900 output tokens
  // with 600 for reasoning leave 300 for the rest.
  static constexpr std::string_view REASONING_TOKENS = "reasoning_tokens";
  static constexpr std::string_view REFUSAL = "refusal";
  static constexpr std::string_view RESPONSE = "response";
  static constexpr std::string_view RESULT = "result";
  static constexpr std::string_view ROLE = "role";
  static constexpr std::string_view SCHEMA = "schema";
  // Takes InputType::NEVER as its value when an MCP tool may run without asking first.
  static constexpr std::string_view REQUIRE_APPROVAL = "require_approval";
  static constexpr std::string_view SERVER_LABEL = "server_label";
  static constexpr std::string_view SERVER_URL = "server_url";
  static constexpr std::string_view STATUS = "status";
  static constexpr std::string_view STATUS_CODE = "status_code";
  static constexpr std::string_view STREAM = "stream";
  static constexpr std::string_view STRICT = "strict";
  static constexpr std::string_view SUMMARY = "summary";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view TITLE = "title";
  static constexpr std::string_view TOOLS = "tools";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view USAGE = "usage";
  static constexpr std::string_view VECTOR_STORE_IDS = "vector_store_ids";
};

// Type values written: input items, content parts, tools, options.
struct InputType {
  static constexpr std::string_view AUTO = "auto";
  static constexpr std::string_view CODE_INTERPRETER = "code_interpreter";
  // An entry for the INCLUDE list, not an item type: it asks for the code interpreter's outputs,
  // which are otherwise left out of the response.
  static constexpr std::string_view CODE_INTERPRETER_CALL_OUTPUTS = "code_interpreter_call.outputs";
  static constexpr std::string_view DETAILED = "detailed";
  static constexpr std::string_view FILE_SEARCH = "file_search";
  static constexpr std::string_view FUNCTION = "function";
  static constexpr std::string_view FUNCTION_CALL = "function_call";
  // The item that carries a tool's result back to the model; FUNCTION_CALL is the model's request
  // for that result. Both hold the same CALL_ID.
  static constexpr std::string_view FUNCTION_CALL_OUTPUT = "function_call_output";
  static constexpr std::string_view IMAGE_GENERATION = "image_generation";
  static constexpr std::string_view INPUT_FILE = "input_file";
  static constexpr std::string_view INPUT_IMAGE = "input_image";
  static constexpr std::string_view INPUT_TEXT = "input_text";
  // Same text as Key::JSON_SCHEMA but used as a format's type value, with the schema itself under
  // Key::SCHEMA.
  static constexpr std::string_view JSON_SCHEMA = "json_schema";
  static constexpr std::string_view MCP = "mcp";
  static constexpr std::string_view NEVER = "never";
  static constexpr std::string_view OUTPUT_TEXT = "output_text";
  static constexpr std::string_view REASONING = "reasoning";
  static constexpr std::string_view SUMMARY_TEXT = "summary_text";
  // The purpose given when a file is uploaded as model input, not the type of a content part.
  static constexpr std::string_view USER_DATA = "user_data";
  static constexpr std::string_view WEB_SEARCH = "web_search";
};

// Output item and part types read, and stream-event types.
struct OutputType {
  static constexpr std::string_view CODE_INTERPRETER_CALL = "code_interpreter_call";
  // These three event names do not share a stem: the delta and done events say call_code, while
  // the progress event says only call. Building one from another by changing its ending would give
  // a name that never matches.
  static constexpr std::string_view CODE_INTERPRETER_CALL_DELTA =
      "response.code_interpreter_call_code.delta";
  static constexpr std::string_view CODE_INTERPRETER_CALL_DONE =
      "response.code_interpreter_call_code.done";
  static constexpr std::string_view CODE_INTERPRETER_CALL_IN_PROGRESS =
      "response.code_interpreter_call.in_progress";
  static constexpr std::string_view COMPLETED = "response.completed";
  // The one stream event here without the response. prefix, so a filter on that prefix would drop
  // errors. It is separate from FAILED, which reports a response that ended in failure.
  static constexpr std::string_view ERROR = "error";
  static constexpr std::string_view FAILED = "response.failed";
  static constexpr std::string_view FUNCTION_CALL = "function_call";
  static constexpr std::string_view IMAGE = "image";
  static constexpr std::string_view IMAGE_GENERATION_CALL = "image_generation_call";
  static constexpr std::string_view INCOMPLETE = "response.incomplete";
  // Carries the finished item, so a tool call can be read whole here instead of being pieced
  // together from deltas.
  static constexpr std::string_view ITEM_DONE = "response.output_item.done";
  static constexpr std::string_view MCP_CALL = "mcp_call";
  static constexpr std::string_view MCP_LIST_TOOLS = "mcp_list_tools";
  static constexpr std::string_view MESSAGE = "message";
  static constexpr std::string_view REASONING = "reasoning";
  // The added and done events concern a summary part, while the delta event concerns its text,
  // hence part in two names and text in the third.
  static constexpr std::string_view REASONING_ADDED = "response.reasoning_summary_part.added";
  static constexpr std::string_view REASONING_DELTA = "response.reasoning_summary_text.delta";
  static constexpr std::string_view REASONING_DONE = "response.reasoning_summary_part.done";
  // The type of a content part. The two event names below report the same refusal while it is
  // being streamed.
  static constexpr std::string_view REFUSAL = "refusal";
  static constexpr std::string_view REFUSAL_DELTA = "response.refusal.delta";
  static constexpr std::string_view REFUSAL_DONE = "response.refusal.done";
  // Announces a new content part of whatever type, which may be a refusal, so check the part's
  // type before treating it as text. The delta and done events below concern output text only.
  static constexpr std::string_view TEXT_ADDED = "response.content_part.added";
  static constexpr std::string_view TEXT_DELTA = "response.output_text.delta";
  static constexpr std::string_view TEXT_DONE = "response.output_text.done";
  static constexpr std::string_view WEB_SEARCH_CALL = "web_search_call";
};

// Terminal statuses of a response.
struct ResponseStatus {
  static constexpr std::string_view COMPLETED = "completed";
  static constexpr std::string_view FAILED = "failed";
  // The response stopped early but may still hold usable output, unlike a failed one; the cause is
  // under Key::INCOMPLETE_DETAILS.
  static constexpr std::string_view INCOMPLETE = "incomplete";
};

// Statuses of a batch job.
struct OpenAIBatchStatus {
  static constexpr std::string_view CANCELLED = "cancelled";
  // Not final: a job stays here while running requests finish and then becomes cancelled. Only
  // cancelled, completed, expired and failed end a polling loop.
  static constexpr std::string_view CANCELLING = "cancelling";
  static constexpr std::string_view COMPLETED = "completed";
  static constexpr std::string_view EXPIRED = "expired";
  static constexpr std::string_view FAILED = "failed";
  // The requests have run but the results are still being prepared, so output must not be fetched
  // until the status is completed.
  static constexpr std::string_view FINALIZING = "finalizing";
  static constexpr std::string_view IN_PROGRESS = "in_progress";
  static constexpr std::string_view VALIDATING = "validating";
};

// States of a file being added to a vector store.
enum class FileUploadStatus { kInProgress, kCompleted, kFailed, kCancelled };

}  // namespace morv_inference::lm_invoker::wire::openai

// Specialized at global scope because the template belongs to another namespace than the enum. It
// has to be visible before any code that uses the traits for this enum, or the program is
// ill-formed.
template <>
struct morv_core::EnumTraits<morv_inference::lm_invoker::wire::openai::FileUploadStatus> {
  using E = morv_inference::lm_invoker::wire::openai::FileUploadStatus;
  static constexpr std::string_view name = "FileUploadStatus";
  // Each row gives the enumerator, its upper-case name and its wire text, so kInProgress pairs
  // with in_progress. The array takes its length from the rows, so a new enumerator without a row
  // still compiles but has no text here.
  static constexpr EnumEntry<E> entries[] = {
      {E::kInProgress, "IN_PROGRESS", "in_progress"},
      {E::kCompleted, "COMPLETED", "completed"},
      {E::kFailed, "FAILED", "failed"},
      {E::kCancelled, "CANCELLED", "cancelled"},
  };
};
