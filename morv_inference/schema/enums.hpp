// The library's shared string enumerations.
//
// Each enumeration is an `enum class` whose members carry a text value (see
// morv_core/string_enum.hpp): `to_string(MessageRole::kUser)` is "user",
// `morv_core::parse_enum<MessageRole>("user")` the member (a `ValueError` for
// anything else, member names included), `morv_core::enum_from_name` looks a
// member up by its name ("USER"), `morv_core::enum_values` lists the members in
// declaration order and `morv_core::py_repr` gives "<MessageRole.USER: 'user'>".
//
// A member equals its text value (`MessageRole::kUser == "user"`), and members
// of two enumerations that share a value equal each other
// (`NativeToolType::kDataStore == OperationType::kDataStore`).
//
// Values are lower-case snake case except those of `TruncateSide`, which are
// "RIGHT" and "LEFT". `WebSearchKey` is defined for completeness and used by
// nothing in the library.
#pragma once

#include <concepts>
#include <string_view>

#include "morv_core/string_enum.hpp"

namespace morv_inference::schema {

// The common base of the library's string enumerations; the content-policy
// unit and violation enumerations are built on it too.
template <typename E>
concept StrEnum = morv_core::StringEnum<E>;

// Comparison with text, and printing, for every enumeration of this namespace.
using morv_core::operator==;
using morv_core::operator<<;

// Members of different enumerations are equal when their values are.
template <StrEnum A, StrEnum B>
requires(!std::same_as<A, B>) bool operator==(A a, B b) {
  return morv_core::to_string(a) == morv_core::to_string(b);
}

// Defines valid attachment types.
enum class AttachmentType { kAudio, kDocument, kImage, kVideo };

// Defines the status of a batch job.
enum class BatchStatus { kInProgress, kFinished, kFailed, kCanceling, kExpired, kUnknown };

// Defines valid types for native tools.
enum class NativeToolType {
  kCodeInterpreter,
  kDataStore,
  kImageGeneration,
  kMcpConnector,
  kMcpServer,
  kSkill,
  kWebSearch
};

// Defines valid types for language model outputs.
enum class LMOutputType {
  kText,
  kStructured,
  kAttachment,
  kToolCall,
  kThinking,
  kCitation,
  kCodeExecResult,
  kMcpCall
};

// Defines valid decision model question and answer types.
enum class DMQuestionType { kNoul, kChoice, kScore };

// Defines valid types for input transformers.
enum class InputTransformerType { kFilterEmpty, kIdentity };

// Defines valid types for output transformers.
enum class OutputTransformerType { kEventFilter, kIdentity, kJson, kThinkTag, kValidation };

// Defines valid modes for validation output transformers.
enum class ValidationOutputMode { kAll, kAny };

// Defines valid operation types.
enum class OperationType { kBatch, kDataStore, kFile, kSkill };

// Defines valid activity types.
enum class ActivityType { kFindInPage, kMcpCall, kMcpListTools, kOpenPage, kSearch, kWebSearch };

// Defines valid message roles.
enum class MessageRole { kSystem, kUser, kAssistant };

// Defines valid types for vector fusers.
enum class VectorFuserType { kAverage, kSum };

// Enumeration for truncation sides.
enum class TruncateSide { kRight, kLeft };

// Enumeration for Jinja environment types.
enum class JinjaEnvType { kJinjaDefault, kRestricted };

// Defines valid web search keys.
enum class WebSearchKey { kPattern, kQuery, kSources, kType, kUrl };

// Defines the lifecycle of an invoker's underlying provider client.
enum class ClientLifecycle { kEphemeral, kPersistent };

}  // namespace morv_inference::schema

template <>
struct morv_core::EnumTraits<morv_inference::schema::AttachmentType> {
  using E = morv_inference::schema::AttachmentType;
  static constexpr std::string_view name = "AttachmentType";
  static constexpr std::string_view description = "Defines valid attachment types.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kAudio, "AUDIO", "audio"},
      {E::kDocument, "DOCUMENT", "document"},
      {E::kImage, "IMAGE", "image"},
      {E::kVideo, "VIDEO", "video"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::BatchStatus> {
  using E = morv_inference::schema::BatchStatus;
  static constexpr std::string_view name = "BatchStatus";
  static constexpr std::string_view description = "Defines the status of a batch job.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kInProgress, "IN_PROGRESS", "in_progress"},
      {E::kFinished, "FINISHED", "finished"},
      {E::kFailed, "FAILED", "failed"},
      {E::kCanceling, "CANCELING", "canceling"},
      {E::kExpired, "EXPIRED", "expired"},
      {E::kUnknown, "UNKNOWN", "unknown"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::NativeToolType> {
  using E = morv_inference::schema::NativeToolType;
  static constexpr std::string_view name = "NativeToolType";
  static constexpr std::string_view description = "Defines valid types for native tools.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kCodeInterpreter, "CODE_INTERPRETER", "code_interpreter"},
      {E::kDataStore, "DATA_STORE", "data_store"},
      {E::kImageGeneration, "IMAGE_GENERATION", "image_generation"},
      {E::kMcpConnector, "MCP_CONNECTOR", "mcp_connector"},
      {E::kMcpServer, "MCP_SERVER", "mcp_server"},
      {E::kSkill, "SKILL", "skill"},
      {E::kWebSearch, "WEB_SEARCH", "web_search"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::LMOutputType> {
  using E = morv_inference::schema::LMOutputType;
  static constexpr std::string_view name = "LMOutputType";
  static constexpr std::string_view description = "Defines valid types for language model outputs.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kText, "TEXT", "text"},
      {E::kStructured, "STRUCTURED", "structured"},
      {E::kAttachment, "ATTACHMENT", "attachment"},
      {E::kToolCall, "TOOL_CALL", "tool_call"},
      {E::kThinking, "THINKING", "thinking"},
      {E::kCitation, "CITATION", "citation"},
      {E::kCodeExecResult, "CODE_EXEC_RESULT", "code_exec_result"},
      {E::kMcpCall, "MCP_CALL", "mcp_call"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::DMQuestionType> {
  using E = morv_inference::schema::DMQuestionType;
  static constexpr std::string_view name = "DMQuestionType";
  static constexpr std::string_view description =
      "Defines valid decision model question and answer types.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kNoul, "NOUL", "noul"},
      {E::kChoice, "CHOICE", "choice"},
      {E::kScore, "SCORE", "score"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::InputTransformerType> {
  using E = morv_inference::schema::InputTransformerType;
  static constexpr std::string_view name = "InputTransformerType";
  static constexpr std::string_view description = "Defines valid types for input transformers.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kFilterEmpty, "FILTER_EMPTY", "filter_empty"},
      {E::kIdentity, "IDENTITY", "identity"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::OutputTransformerType> {
  using E = morv_inference::schema::OutputTransformerType;
  static constexpr std::string_view name = "OutputTransformerType";
  static constexpr std::string_view description = "Defines valid types for output transformers.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kEventFilter, "EVENT_FILTER", "event_filter"},
      {E::kIdentity, "IDENTITY", "identity"},
      {E::kJson, "JSON", "json"},
      {E::kThinkTag, "THINK_TAG", "think_tag"},
      {E::kValidation, "VALIDATION", "validation"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::ValidationOutputMode> {
  using E = morv_inference::schema::ValidationOutputMode;
  static constexpr std::string_view name = "ValidationOutputMode";
  static constexpr std::string_view description =
      "Defines valid modes for validation output transformers.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kAll, "ALL", "all"},
      {E::kAny, "ANY", "any"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::OperationType> {
  using E = morv_inference::schema::OperationType;
  static constexpr std::string_view name = "OperationType";
  static constexpr std::string_view description = "Defines valid operation types.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kBatch, "BATCH", "batch"},
      {E::kDataStore, "DATA_STORE", "data_store"},
      {E::kFile, "FILE", "file"},
      {E::kSkill, "SKILL", "skill"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::ActivityType> {
  using E = morv_inference::schema::ActivityType;
  static constexpr std::string_view name = "ActivityType";
  static constexpr std::string_view description = "Defines valid activity types.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kFindInPage, "FIND_IN_PAGE", "find_in_page"},
      {E::kMcpCall, "MCP_CALL", "mcp_call"},
      {E::kMcpListTools, "MCP_LIST_TOOLS", "mcp_list_tools"},
      {E::kOpenPage, "OPEN_PAGE", "open_page"},
      {E::kSearch, "SEARCH", "search"},
      {E::kWebSearch, "WEB_SEARCH", "web_search"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::MessageRole> {
  using E = morv_inference::schema::MessageRole;
  static constexpr std::string_view name = "MessageRole";
  static constexpr std::string_view description = "Defines valid message roles.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kSystem, "SYSTEM", "system"},
      {E::kUser, "USER", "user"},
      {E::kAssistant, "ASSISTANT", "assistant"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::VectorFuserType> {
  using E = morv_inference::schema::VectorFuserType;
  static constexpr std::string_view name = "VectorFuserType";
  static constexpr std::string_view description = "Defines valid types for vector fusers.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kAverage, "AVERAGE", "average"},
      {E::kSum, "SUM", "sum"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::TruncateSide> {
  using E = morv_inference::schema::TruncateSide;
  static constexpr std::string_view name = "TruncateSide";
  static constexpr std::string_view description = "Enumeration for truncation sides.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kRight, "RIGHT", "RIGHT"},
      {E::kLeft, "LEFT", "LEFT"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::JinjaEnvType> {
  using E = morv_inference::schema::JinjaEnvType;
  static constexpr std::string_view name = "JinjaEnvType";
  static constexpr std::string_view description = "Enumeration for Jinja environment types.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kJinjaDefault, "JINJA_DEFAULT", "jinja_default"},
      {E::kRestricted, "RESTRICTED", "restricted"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::WebSearchKey> {
  using E = morv_inference::schema::WebSearchKey;
  static constexpr std::string_view name = "WebSearchKey";
  static constexpr std::string_view description = "Defines valid web search keys.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kPattern, "PATTERN", "pattern"},
      {E::kQuery, "QUERY", "query"},
      {E::kSources, "SOURCES", "sources"},
      {E::kType, "TYPE", "type"},
      {E::kUrl, "URL", "url"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::schema::ClientLifecycle> {
  using E = morv_inference::schema::ClientLifecycle;
  static constexpr std::string_view name = "ClientLifecycle";
  static constexpr std::string_view description =
      "Defines the lifecycle of an invoker's underlying provider client.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kEphemeral, "EPHEMERAL", "ephemeral"},
      {E::kPersistent, "PERSISTENT", "persistent"},
  };
};
