// The words of the OpenAI Chat Completions API, under one set of names.
//
//   message[Key::TOOL_CALL_ID] = result.id;              // "tool_call_id"
//   part[Key::TYPE] = InputType::IMAGE_URL;              // "image_url"
//   output.metadata[SpanAttribute::USAGE_STATUS] = OutputType::INVALID;  // "invalid"
//
// Every key and fixed value that the Chat Completions invokers write into a
// request or read from a response is a member here. Values are the member
// name in lower case, except the JSON-schema keywords "$defs", "anyOf" and
// "oneOf"; members of `Key` and `InputType` with the same name are the same
// text.
#pragma once

#include <string_view>

namespace morv_inference::lm_invoker::wire::openai_chat_completions {

// Keys of client arguments, requests, wire messages and responses.
struct Key {
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view BASE_URL = "base_url";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  static constexpr std::string_view CLIENT_KWARGS = "client_kwargs";
  static constexpr std::string_view TOOLS = "tools";
  static constexpr std::string_view RESPONSE_FORMAT = "response_format";
  static constexpr std::string_view REASONING_EFFORT = "reasoning_effort";
  static constexpr std::string_view STREAM_OPTIONS = "stream_options";
  static constexpr std::string_view INCLUDE_USAGE = "include_usage";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view FUNCTION = "function";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view DESCRIPTION = "description";
  static constexpr std::string_view PARAMETERS = "parameters";
  static constexpr std::string_view JSON_SCHEMA = "json_schema";
  static constexpr std::string_view STRICT = "strict";
  static constexpr std::string_view SCHEMA = "schema";
  static constexpr std::string_view DEFS = "$defs";
  static constexpr std::string_view TITLE = "title";
  static constexpr std::string_view PROPERTIES = "properties";
  static constexpr std::string_view ANY_OF = "anyOf";
  static constexpr std::string_view ONE_OF = "oneOf";
  static constexpr std::string_view ROLE = "role";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view TOOL_CALLS = "tool_calls";
  static constexpr std::string_view TOOL_CALL_ID = "tool_call_id";
  static constexpr std::string_view REASONING_CONTENT = "reasoning_content";
  static constexpr std::string_view REASONING = "reasoning";
  static constexpr std::string_view ID = "id";
  static constexpr std::string_view ARGUMENTS = "arguments";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view IMAGE_URL = "image_url";
  static constexpr std::string_view VIDEO_URL = "video_url";
  static constexpr std::string_view AUDIO_URL = "audio_url";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view INPUT_AUDIO = "input_audio";
  static constexpr std::string_view DATA = "data";
  static constexpr std::string_view FORMAT = "format";
  static constexpr std::string_view FILE = "file";
  static constexpr std::string_view FILE_DATA = "file_data";
  static constexpr std::string_view FILENAME = "filename";
  static constexpr std::string_view ERROR = "error";
  static constexpr std::string_view MESSAGE = "message";
  static constexpr std::string_view CODE = "code";
  static constexpr std::string_view REFUSAL = "refusal";
  static constexpr std::string_view FINISH_REASON = "finish_reason";
  static constexpr std::string_view USAGE = "usage";
  static constexpr std::string_view CACHED_TOKENS = "cached_tokens";
  static constexpr std::string_view CACHE_WRITE_TOKENS = "cache_write_tokens";
  static constexpr std::string_view PROVIDER = "provider";
  static constexpr std::string_view IS_BYOK = "is_byok";
  static constexpr std::string_view RAW_RESPONSE = "raw_response";
};

// Fixed values written as part types, tool types and roles.
struct InputType {
  static constexpr std::string_view FUNCTION = "function";
  static constexpr std::string_view JSON_SCHEMA = "json_schema";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view IMAGE_URL = "image_url";
  static constexpr std::string_view VIDEO_URL = "video_url";
  static constexpr std::string_view INPUT_AUDIO = "input_audio";
  static constexpr std::string_view FILE = "file";
  static constexpr std::string_view REASONING = "reasoning";
  static constexpr std::string_view TOOL = "tool";
  static constexpr std::string_view STRING = "string";
  static constexpr std::string_view AUDIO_URL = "audio_url";
};

struct OutputType {
  // The usage status of an output whose token counts contradict each other.
  static constexpr std::string_view INVALID = "invalid";
};

}  // namespace morv_inference::lm_invoker::wire::openai_chat_completions
