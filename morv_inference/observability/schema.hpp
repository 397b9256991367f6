// Defines the schemas for the LM trace content capture: the JSON keys and type
// strings of the content that model-call spans carry.
#pragma once

#include <string_view>

namespace morv_inference::observability {

// Defines valid keys in the LM trace content schema.
struct Key {
  static constexpr std::string_view ARGUMENTS = "arguments";
  static constexpr std::string_view CODE = "code";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view DESCRIPTION = "description";
  static constexpr std::string_view FILE_ID = "file_id";
  static constexpr std::string_view FINISH_REASON = "finish_reason";
  static constexpr std::string_view ID = "id";
  static constexpr std::string_view IS_BYOK = "is_byok";
  static constexpr std::string_view MIME_TYPE = "mime_type";
  static constexpr std::string_view MODALITY = "modality";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view OUTPUT = "output";
  static constexpr std::string_view PARAMETERS = "parameters";
  static constexpr std::string_view PARTS = "parts";
  static constexpr std::string_view PROVIDER = "provider";
  static constexpr std::string_view REASON = "reason";
  static constexpr std::string_view RESPONSE = "response";
  static constexpr std::string_view ROLE = "role";
  static constexpr std::string_view STOP_REASON = "stop_reason";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view URI = "uri";
};

// Defines valid input types in the LM trace content schema.
struct InputType {
  static constexpr std::string_view FUNCTION = "function";
  static constexpr std::string_view TOOL = "tool";
};

// Defines valid output types in the LM trace content schema.
struct OutputType {
  static constexpr std::string_view ATTACHMENT_PLACEHOLDER = "<attachment>";
  static constexpr std::string_view AUDIO = "audio";
  static constexpr std::string_view BLOB = "blob";
  static constexpr std::string_view CITATION = "citation";
  static constexpr std::string_view CODE_EXEC_RESULT = "code_exec_result";
  static constexpr std::string_view DOCUMENT = "document";
  static constexpr std::string_view FILE = "file";
  static constexpr std::string_view IMAGE = "image";
  static constexpr std::string_view INVALID = "invalid";
  static constexpr std::string_view MCP_CALL = "mcp_call";
  static constexpr std::string_view REASONING = "reasoning";
  static constexpr std::string_view STOP = "stop";
  static constexpr std::string_view STRUCTURED = "structured";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TOOL_CALL = "tool_call";
  static constexpr std::string_view TOOL_CALL_RESPONSE = "tool_call_response";
  static constexpr std::string_view URI = "uri";
  static constexpr std::string_view VIDEO = "video";
};

}  // namespace morv_inference::observability
