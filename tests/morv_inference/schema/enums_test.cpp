#include "morv_inference/schema/enums.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/schema/model_id.hpp"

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

// Every member reads back through both lookups, and no two members share a
// name or a value: the lookups could not tell them apart.
template <StrEnum E>
void expect_round_trips() {
  SCOPED_TRACE(std::string(morv_core::EnumTraits<E>::name));
  std::set<std::string> names;
  std::set<std::string> values;
  for (E member : enum_values<E>()) {
    const std::string value(to_string(member));
    const std::string name(morv_core::member_name(member));
    EXPECT_EQ(parse_enum<E>(value), member) << value;
    EXPECT_EQ(enum_from_name<E>(name), member) << name;
    EXPECT_TRUE(names.insert(name).second) << "duplicate name " << name;
    EXPECT_TRUE(values.insert(value).second) << "duplicate value " << value;
  }
  EXPECT_FALSE(values.empty());
}

TEST(Enums, EveryMemberRoundTripsAndIsUnique) {
  expect_round_trips<AttachmentType>();
  expect_round_trips<BatchStatus>();
  expect_round_trips<NativeToolType>();
  expect_round_trips<LMOutputType>();
  expect_round_trips<DMQuestionType>();
  expect_round_trips<InputTransformerType>();
  expect_round_trips<OutputTransformerType>();
  expect_round_trips<ValidationOutputMode>();
  expect_round_trips<OperationType>();
  expect_round_trips<ActivityType>();
  expect_round_trips<MessageRole>();
  expect_round_trips<VectorFuserType>();
  expect_round_trips<TruncateSide>();
  expect_round_trips<JinjaEnvType>();
  expect_round_trips<WebSearchKey>();
  expect_round_trips<ClientLifecycle>();
  expect_round_trips<ModelProvider>();
}

}  // namespace
}  // namespace morv_inference::schema
