// The words of the xAI chat service, under one set of names.
//
//   config[Key::INCLUDE] = {InputType::CODE_EXECUTION_CALL_OUTPUT};  // "include"
//   if (options[Key::SEARCH_TYPE] == SearchType::X_SEARCH) { /* ... */ }  // "x_search"
//   message[Field::ROLE] = Role::ASSISTANT;                          // "ROLE_ASSISTANT"
//
// `Key` holds the client parameters, configuration keys and response view
// members the invoker reads and writes (every value is the member's name in
// lower case), `InputType` and `SearchType` the values written into
// requests. `Field`, `Role` and the value classes after them are the request
// messages' own field names and enum value names, which the translator writes
// into the JSON form of the request.
#pragma once

#include <string_view>

namespace morv_inference::lm_invoker::wire::xai {

struct Key {
  static constexpr std::string_view ARGUMENTS = "arguments";
  static constexpr std::string_view CHANNEL_OPTIONS = "channel_options";
  static constexpr std::string_view CACHED_PROMPT_TEXT_TOKENS = "cached_prompt_text_tokens";
  static constexpr std::string_view CITATIONS = "citations";
  static constexpr std::string_view CODE = "code";
  static constexpr std::string_view COMPLETION_TOKENS = "completion_tokens";
  static constexpr std::string_view CREATED_AT = "created_at";
  static constexpr std::string_view DELETED = "deleted";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view FILE_ID = "file_id";
  static constexpr std::string_view FILENAME = "filename";
  static constexpr std::string_view FINISH_REASON = "finish_reason";
  static constexpr std::string_view FUNCTION = "function";
  static constexpr std::string_view ID = "id";
  static constexpr std::string_view IMAGE_FORMAT = "image_format";
  static constexpr std::string_view INCLUDE = "include";
  static constexpr std::string_view MESSAGE = "message";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view PROMPT_TOKENS = "prompt_tokens";
  static constexpr std::string_view REASONING_CONTENT = "reasoning_content";
  static constexpr std::string_view REASONING_EFFORT = "reasoning_effort";
  static constexpr std::string_view REASONING_TOKENS = "reasoning_tokens";
  static constexpr std::string_view RESPONSE_FORMAT = "response_format";
  static constexpr std::string_view SEARCH_PARAMETERS = "search_parameters";
  static constexpr std::string_view SEARCH_TYPE = "search_type";
  static constexpr std::string_view SIZE = "size";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view TOOL_CALLS = "tool_calls";
  static constexpr std::string_view TOOL_OUTPUTS = "tool_outputs";
  static constexpr std::string_view TOOLS = "tools";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view URL_CITATION = "url_citation";
  static constexpr std::string_view USAGE = "usage";
  static constexpr std::string_view STDOUT = "stdout";
  static constexpr std::string_view STDERR = "stderr";
};

struct InputType {
  static constexpr std::string_view CODE_EXECUTION_CALL_OUTPUT = "code_execution_call_output";
  static constexpr std::string_view INPUT_FILE = "input_file";
};

struct SearchType {
  static constexpr std::string_view WEB_SEARCH = "web_search";
  static constexpr std::string_view X_SEARCH = "x_search";
};

// Client parameters beyond `Key`'s.
struct ClientParam {
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view API_HOST = "api_host";
};

// Field names of the request messages and of the image response view.
struct Field {
  static constexpr std::string_view BASE64 = "base64";
  static constexpr std::string_view CHOICES = "choices";
  static constexpr std::string_view CODE_EXECUTION = "code_execution";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view DATA = "data";
  static constexpr std::string_view DESCRIPTION = "description";
  static constexpr std::string_view DETAIL = "detail";
  static constexpr std::string_view FILE = "file";
  static constexpr std::string_view FILE_ID = "file_id";
  static constexpr std::string_view FILENAME = "filename";
  static constexpr std::string_view FORMAT_TYPE = "format_type";
  static constexpr std::string_view FUNCTION = "function";
  static constexpr std::string_view IMAGE_URL = "image_url";
  static constexpr std::string_view MAX_PROMPT_LENGTH = "max_prompt_length";
  static constexpr std::string_view MESSAGES = "messages";
  static constexpr std::string_view MIME_TYPE = "mime_type";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view PARAMETERS = "parameters";
  static constexpr std::string_view PROMPT = "prompt";
  static constexpr std::string_view REASONING_CONTENT = "reasoning_content";
  static constexpr std::string_view ROLE = "role";
  static constexpr std::string_view SCHEMA = "schema";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TOOL_CALL_ID = "tool_call_id";
  static constexpr std::string_view TOOL_CALLS = "tool_calls";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view WEB_SEARCH = "web_search";
  static constexpr std::string_view X_SEARCH = "x_search";
};

struct Role {
  static constexpr std::string_view USER = "ROLE_USER";
  static constexpr std::string_view ASSISTANT = "ROLE_ASSISTANT";
  static constexpr std::string_view SYSTEM = "ROLE_SYSTEM";
  static constexpr std::string_view TOOL = "ROLE_TOOL";
};

struct Value {
  static constexpr std::string_view DETAIL_AUTO = "DETAIL_AUTO";
  static constexpr std::string_view FORMAT_TYPE_JSON_SCHEMA = "FORMAT_TYPE_JSON_SCHEMA";
  static constexpr std::string_view TOOL_CALL_TYPE_CLIENT_SIDE_TOOL =
      "TOOL_CALL_TYPE_CLIENT_SIDE_TOOL";
};

// Class-level constants of the invoker that its translator reads too.
inline constexpr std::string_view IMAGE_GENERATION_MODEL_SUBSTRING = "-image";
inline constexpr std::string_view DEFAULT_IMAGE_RESPONSE_FORMAT = "base64";
inline constexpr int CODE_EXECUTION_TOOL_CALL_TYPE = 4;

}  // namespace morv_inference::lm_invoker::wire::xai
