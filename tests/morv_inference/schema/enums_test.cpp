#include "morv_inference/schema/enums.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/string_enum.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::enum_from_name;
using morv_core::enum_values;
using morv_core::parse_enum;
using morv_core::to_string;

template <StrEnum E>
std::vector<std::string> member_names() {
  std::vector<std::string> names;
  for (E member : enum_values<E>())
    names.emplace_back(morv_core::member_name(member));
  return names;
}

TEST(Enums, MemberEqualsItsValueAndFindsStringKeys) {
  EXPECT_TRUE(MessageRole::kUser == "user");
  EXPECT_TRUE("user" == MessageRole::kUser);
  EXPECT_FALSE(MessageRole::kUser == "USER");
  std::map<std::string, int, std::less<>> by_role{{"user", 1}};
  EXPECT_EQ(by_role.find(to_string(MessageRole::kUser))->second, 1);
}

TEST(Enums, TextFormIsTheValueAlone) {
  std::ostringstream out;
  out << "transformer " << OutputTransformerType::kThinkTag;
  EXPECT_EQ(out.str(), "transformer think_tag");
  EXPECT_EQ(morv_core::py_repr(BatchStatus::kFailed), "<BatchStatus.FAILED: 'failed'>");
  EXPECT_EQ(morv_core::py_repr(TruncateSide::kRight), "<TruncateSide.RIGHT: 'RIGHT'>");
}

TEST(Enums, LookupByValueIsExactAndCaseSensitive) {
  EXPECT_EQ(parse_enum<TruncateSide>("RIGHT"), TruncateSide::kRight);
  EXPECT_THROW(parse_enum<TruncateSide>("right"), morv_core::ValueError);
  EXPECT_EQ(parse_enum<AttachmentType>("image"), AttachmentType::kImage);
  EXPECT_THROW(parse_enum<AttachmentType>("IMAGE"), morv_core::ValueError);
  EXPECT_EQ(enum_from_name<AttachmentType>("IMAGE"), AttachmentType::kImage);
  EXPECT_EQ(parse_enum<NativeToolType>("web_search"), NativeToolType::kWebSearch);
}

TEST(Enums, SharedValuesCompareEqualAcrossEnumerations) {
  EXPECT_TRUE(NativeToolType::kDataStore == OperationType::kDataStore);
  EXPECT_TRUE(NativeToolType::kSkill == OperationType::kSkill);
  EXPECT_TRUE(LMOutputType::kMcpCall == ActivityType::kMcpCall);
  EXPECT_TRUE(NativeToolType::kWebSearch == ActivityType::kWebSearch);
  EXPECT_TRUE(InputTransformerType::kIdentity == OutputTransformerType::kIdentity);
  EXPECT_FALSE(OperationType::kFile == NativeToolType::kSkill);
}

struct Table {
  std::vector<std::string> names;
  std::vector<std::string> values;
};

template <StrEnum E>
Table table_of() {
  return {member_names<E>(), morv_core::enum_value_strings<E>()};
}

TEST(Enums, DeclarationOrderAndValues) {
  const std::vector<std::pair<Table, Table>> cases = {
      {table_of<AttachmentType>(),
       {{"AUDIO", "DOCUMENT", "IMAGE", "VIDEO"}, {"audio", "document", "image", "video"}}},
      {table_of<BatchStatus>(),
       {{"IN_PROGRESS", "FINISHED", "FAILED", "CANCELING", "EXPIRED", "UNKNOWN"},
        {"in_progress", "finished", "failed", "canceling", "expired", "unknown"}}},
      {table_of<NativeToolType>(),
       {{"CODE_INTERPRETER", "DATA_STORE", "IMAGE_GENERATION", "MCP_CONNECTOR", "MCP_SERVER",
         "SKILL", "WEB_SEARCH"},
        {"code_interpreter", "data_store", "image_generation", "mcp_connector", "mcp_server",
         "skill", "web_search"}}},
      {table_of<LMOutputType>(),
       {{"TEXT", "STRUCTURED", "ATTACHMENT", "TOOL_CALL", "THINKING", "CITATION",
         "CODE_EXEC_RESULT", "MCP_CALL"},
        {"text", "structured", "attachment", "tool_call", "thinking", "citation",
         "code_exec_result", "mcp_call"}}},
      {table_of<DMQuestionType>(), {{"NOUL", "CHOICE", "SCORE"}, {"noul", "choice", "score"}}},
      {table_of<InputTransformerType>(),
       {{"FILTER_EMPTY", "IDENTITY"}, {"filter_empty", "identity"}}},
      {table_of<OutputTransformerType>(),
       {{"EVENT_FILTER", "IDENTITY", "JSON", "THINK_TAG", "VALIDATION"},
        {"event_filter", "identity", "json", "think_tag", "validation"}}},
      {table_of<ValidationOutputMode>(), {{"ALL", "ANY"}, {"all", "any"}}},
      {table_of<OperationType>(),
       {{"BATCH", "DATA_STORE", "FILE", "SKILL"}, {"batch", "data_store", "file", "skill"}}},
      {table_of<ActivityType>(),
       {{"FIND_IN_PAGE", "MCP_CALL", "MCP_LIST_TOOLS", "OPEN_PAGE", "SEARCH", "WEB_SEARCH"},
        {"find_in_page", "mcp_call", "mcp_list_tools", "open_page", "search", "web_search"}}},
      {table_of<MessageRole>(), {{"SYSTEM", "USER", "ASSISTANT"}, {"system", "user", "assistant"}}},
      {table_of<VectorFuserType>(), {{"AVERAGE", "SUM"}, {"average", "sum"}}},
      {table_of<TruncateSide>(), {{"RIGHT", "LEFT"}, {"RIGHT", "LEFT"}}},
      {table_of<JinjaEnvType>(),
       {{"JINJA_DEFAULT", "RESTRICTED"}, {"jinja_default", "restricted"}}},
      {table_of<WebSearchKey>(),
       {{"PATTERN", "QUERY", "SOURCES", "TYPE", "URL"},
        {"pattern", "query", "sources", "type", "url"}}},
      {table_of<ClientLifecycle>(), {{"EPHEMERAL", "PERSISTENT"}, {"ephemeral", "persistent"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("enumeration #" + std::to_string(i + 1));
    EXPECT_EQ(cases[i].first.names, cases[i].second.names);
    EXPECT_EQ(cases[i].first.values, cases[i].second.values);
  }
}

}  // namespace
}  // namespace morv_inference::schema
