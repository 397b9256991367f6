// The words of Google Gen AI and Vertex AI, under one set of names.
//
//   config[Key::THINKING_CONFIG] = {{Key::INCLUDE_THOUGHTS, true}};  // "thinking_config"
//   content[Field::ROLE] = InputType::MODEL;                         // "model"
//   part.find(Field::FUNCTION_CALL);                                 // "functionCall"
//
// `Key` holds the client parameters, request-configuration keys and the keys
// of the finish details (each value is its member's name in lower case, but
// "additionalProperties" and "$defs"); `InputType` the values written into
// requests; `JobState` the states of a batch job. `Field` holds the members
// of request contents and parts as the REST API takes them (snake case) and
// of responses as it sends them (camel case), and `FileState` a file's states.
#pragma once

#include <string_view>

namespace morv_inference::lm_invoker::wire::google {

// Do not look up a REST answer with these spellings: FINISH_REASON here is finish_reason, while
// Field::FINISH_REASON is finishReason, and the wrong one finds nothing.
struct Key {
  static constexpr std::string_view ADDITIONAL_PROPERTIES = "additionalProperties";
  static constexpr std::string_view AUTOMATIC_FUNCTION_CALLING = "automatic_function_calling";
  static constexpr std::string_view CODE_EXECUTION = "code_execution";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view DATA_STORES = "data_stores";
  // JSON Schema's member for shared definitions. The dollar sign belongs to the key, so a lookup
  // for defs would miss it.
  static constexpr std::string_view DEFS = "$defs";
  static constexpr std::string_view DISABLE = "disable";
  static constexpr std::string_view EXTRA_PARAMS = "extra_params";
  static constexpr std::string_view FILE_SEARCH = "file_search";
  static constexpr std::string_view FINISH_MESSAGE = "finish_message";
  static constexpr std::string_view FINISH_REASON = "finish_reason";
  static constexpr std::string_view FUNCTION = "function";
  static constexpr std::string_view FUNCTION_DECLARATIONS = "function_declarations";
  static constexpr std::string_view HTTP_OPTIONS = "http_options";
  static constexpr std::string_view GOOGLE_SEARCH = "google_search";
  static constexpr std::string_view ID = "id";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view STATUS = "status";
  static constexpr std::string_view SYSTEM_INSTRUCTION = "system_instruction";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view THINKING_CONFIG = "thinking_config";
  static constexpr std::string_view THINKING_LEVEL = "thinking_level";
  static constexpr std::string_view INCLUDE_THOUGHTS = "include_thoughts";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view TOOLS = "tools";
  static constexpr std::string_view RESPONSE_SCHEMA = "response_schema";
  static constexpr std::string_view RESPONSE_MIME_TYPE = "response_mime_type";
  static constexpr std::string_view URI = "uri";
  static constexpr std::string_view VERTEXAI = "vertexai";
  static constexpr std::string_view CUSTOM_REQUEST_IDS = "custom_request_ids";
};

// These are values, not keys. The model's own turns carry the role model, not assistant as in Chat
// Completions, so roles from that format have to be mapped before they are written.
struct InputType {
  static constexpr std::string_view APPLICATION_JSON = "application/json";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view USER = "user";
};

// The words carry no prefix. A full state name such as JOB_STATE_SUCCEEDED contains SUCCEEDED but
// is not equal to it, so such a name needs its prefix removed or a substring test.
struct JobState {
  static constexpr std::string_view CANCELLED = "CANCELLED";
  static constexpr std::string_view EXPIRED = "EXPIRED";
  static constexpr std::string_view FAILED = "FAILED";
  // PENDING and RUNNING are the states a job can still leave. The other four are final, so a
  // polling loop has to stop on those four and not just on SUCCEEDED.
  static constexpr std::string_view PENDING = "PENDING";
  static constexpr std::string_view RUNNING = "RUNNING";
  static constexpr std::string_view SUCCEEDED = "SUCCEEDED";
};

// A member spelled differently in the two directions has two entries: the name ending in _INPUT is
// for writing and the plain one for reading. FUNCTION_CALL_INPUT is function_call and
// FUNCTION_CALL is functionCall.
struct Field {
  // Client parameters and request members.
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view ARGS = "args";
  static constexpr std::string_view CREDENTIALS = "credentials";
  static constexpr std::string_view DATA = "data";
  static constexpr std::string_view DESCRIPTION = "description";
  // A part with file_data refers to content by FILE_URI, while one with inline_data carries the
  // content itself under DATA.
  static constexpr std::string_view FILE_DATA = "file_data";
  static constexpr std::string_view FILE_SEARCH_STORE_NAMES = "file_search_store_names";
  static constexpr std::string_view FILE_URI = "file_uri";
  static constexpr std::string_view FUNCTION_CALL_INPUT = "function_call";
  static constexpr std::string_view FUNCTION_RESPONSE = "function_response";
  static constexpr std::string_view INLINE_DATA_INPUT = "inline_data";
  static constexpr std::string_view LOCATION = "location";
  static constexpr std::string_view MIME_TYPE = "mime_type";
  static constexpr std::string_view PARAMETERS_JSON_SCHEMA = "parameters_json_schema";
  static constexpr std::string_view PARTS = "parts";
  static constexpr std::string_view PROJECT = "project";
  static constexpr std::string_view RESPONSE = "response";
  static constexpr std::string_view ROLE = "role";
  static constexpr std::string_view THOUGHT_SIGNATURE_INPUT = "thought_signature";
  // Response members.
  static constexpr std::string_view BLOCK_REASON = "blockReason";
  static constexpr std::string_view BLOCK_REASON_MESSAGE = "blockReasonMessage";
  // Cached tokens are part of promptTokenCount, not an addition to it: 1000 prompt tokens with 800
  // cached leave 200 uncached, and adding the two would count 800 twice.
  static constexpr std::string_view CACHED_CONTENT_TOKEN_COUNT = "cachedContentTokenCount";
  // A blocked prompt is reported under PROMPT_FEEDBACK and may come with no candidates, so the
  // first candidate must not be read before checking that there is one.
  static constexpr std::string_view CANDIDATES = "candidates";
  static constexpr std::string_view CANDIDATES_TOKEN_COUNT = "candidatesTokenCount";
  static constexpr std::string_view CODE = "code";
  static constexpr std::string_view CODE_EXECUTION_RESULT = "codeExecutionResult";
  static constexpr std::string_view ERROR = "error";
  static constexpr std::string_view EXECUTABLE_CODE = "executableCode";
  static constexpr std::string_view FINISH_MESSAGE = "finishMessage";
  static constexpr std::string_view FINISH_REASON = "finishReason";
  static constexpr std::string_view FUNCTION_CALL = "functionCall";
  static constexpr std::string_view GROUNDING_CHUNKS = "groundingChunks";
  static constexpr std::string_view GROUNDING_METADATA = "groundingMetadata";
  static constexpr std::string_view INLINE_DATA = "inlineData";
  static constexpr std::string_view INPUT_TOKEN_LIMIT = "inputTokenLimit";
  static constexpr std::string_view MESSAGE = "message";
  static constexpr std::string_view OUTPUT = "output";
  static constexpr std::string_view OUTPUT_TOKEN_LIMIT = "outputTokenLimit";
  static constexpr std::string_view PROMPT_FEEDBACK = "promptFeedback";
  static constexpr std::string_view PROMPT_TOKEN_COUNT = "promptTokenCount";
  static constexpr std::string_view RETRIEVED_CONTEXT = "retrievedContext";
  static constexpr std::string_view STATE = "state";
  // A flag on a part whose words still sit under the ordinary text key. Test it before treating
  // that text as the answer, or thoughts would be mixed into it.
  static constexpr std::string_view THOUGHT = "thought";
  static constexpr std::string_view THOUGHT_SIGNATURE = "thoughtSignature";
  // Counted apart from candidatesTokenCount, so generated tokens are the sum of both: 300 for
  // candidates and 200 for thoughts make 500.
  static constexpr std::string_view THOUGHTS_TOKEN_COUNT = "thoughtsTokenCount";
  static constexpr std::string_view TOOL_USE_PROMPT_TOKEN_COUNT = "toolUsePromptTokenCount";
  static constexpr std::string_view TOTAL_TOKENS = "totalTokens";
  static constexpr std::string_view USAGE_METADATA = "usageMetadata";
  static constexpr std::string_view WEB = "web";
};

// A file still being processed matches neither value. A wait loop should therefore go on when both
// comparisons fail, and not take "not ACTIVE" to mean failure.
struct FileState {
  static constexpr std::string_view ACTIVE = "ACTIVE";
  static constexpr std::string_view FAILED = "FAILED";
};

}  // namespace morv_inference::lm_invoker::wire::google

namespace morv_inference::lm_invoker {

// The Google invoker's class-level constants; its translator reads them too.
inline constexpr std::string_view REQUIRE_THINKING_MODEL_SUBSTRING = "-pro";
// Meant to be found inside a model name, not compared with the whole. The hyphen matters:
// gemini-2.5-flash-image contains it, but a name starting with imagen does not.
inline constexpr std::string_view IMAGE_GENERATION_MODEL_SUBSTRING = "-image";
// In megabytes, so a byte count must be converted before it is compared. At 1024 * 1024 bytes
// each, the limit is 104857600, which still fits a 32-bit int.
inline constexpr int MAX_INLINE_ATTACHMENT_SIZE_MB = 100;
inline constexpr std::string_view YOUTUBE_DEFAULT_MIME_TYPE = "video/mp4";

}  // namespace morv_inference::lm_invoker
