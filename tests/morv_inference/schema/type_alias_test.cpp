/*
 * Covers nested content values and their JSON form. DMValue is a tree of scalars, sequences and
 * mappings whose leaves may also be shared attachments; the tests build it by hand or with
 * from_json, walk it with std::get and write it back with to_json. Mappings keep their insertion
 * order, which is why entries are reached by position. The remaining tests cover the EMContent and
 * LMTool variants and the functions that tell an attachment dump from ordinary JSON.
 */
#include "morv_inference/schema/type_alias.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;

TEST(DMValue, NestsToAnyDepthWithAttachmentLeaves) {
  auto file = std::make_shared<attachment::UploadedAttachment>("f", "openai");
  DMValue value = DMValue::Mapping{
      {"items", DMValue::Sequence{true, 3, nullptr, DMValue::Mapping{{"doc", DMValue(file)}}}}};
  const auto& mapping = std::get<DMValue::Mapping>(value.value());
  const auto& items = std::get<DMValue::Sequence>(mapping[0].second.value());
  ASSERT_EQ(items.size(), 4u);
  // A bool converts silently to an integer in C++, so the stored kind is checked and not just the
  // value.
  EXPECT_TRUE(std::holds_alternative<bool>(items[0].value()));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(items[1].value()));
  EXPECT_TRUE(items[2].is_null());
  // Comparing addresses shows that the tree shares the attachment instead of copying it.
  EXPECT_EQ(
      std::get<AttachmentPtr>(std::get<DMValue::Mapping>(items[3].value())[0].second.value()).get(),
      file.get());
  EXPECT_TRUE(value.is_dm_content());
}

// Only the outermost value decides: the same kinds of scalar are accepted inside a sequence, as in
// the test above, but not on their own. An empty sequence still counts as content.
TEST(DMValue, ContentExcludesScalarsAtTheTop) {
  EXPECT_TRUE(DMValue("text").is_dm_content());
  EXPECT_TRUE(DMValue(DMValue::Sequence{}).is_dm_content());
  EXPECT_FALSE(DMValue().is_dm_content());
  EXPECT_FALSE(DMValue(true).is_dm_content());
  EXPECT_FALSE(DMValue(2.5).is_dm_content());
  EXPECT_FALSE(DMValue(7).is_dm_content());
}

TEST(DMValue, JsonRoundTripKeepsKindsAndOrder) {
  // The key "z" stands before "a" so that a mapping sorted by key would fail the comparison of the
  // dumps.
  Json json = Json::parse(R"({"z": [false, 1, 2.5, null, "s"], "a": {"b": {}}})");
  DMValue value = DMValue::from_json(json);
  EXPECT_TRUE(std::holds_alternative<bool>(
      std::get<DMValue::Sequence>(std::get<DMValue::Mapping>(value.value())[0].second.value())[0]
          .value()));
  EXPECT_EQ(value.to_json().dump(), json.dump());
}

TEST(DMValue, ObjectIsAnAttachmentOnlyWhenItIsAWholeDump) {
  DMValue report = DMValue::from_json(Json{{"filename", "report.pdf"}, {"pages", 3}});
  const auto& mapping = std::get<DMValue::Mapping>(report.value());
  ASSERT_EQ(mapping.size(), 2u);
  EXPECT_EQ(mapping[0].first, "filename");
  EXPECT_EQ(std::get<std::string>(mapping[0].second.value()), "report.pdf");
  EXPECT_EQ(report.to_json(), (Json{{"filename", "report.pdf"}, {"pages", 3}}));

  // A link with a name is data, read without sending any request.
  const Json link = {{"url", "https://docs.example/a.pdf"}, {"filename", "a.pdf"}};
  EXPECT_EQ(DMValue::from_json(link).to_json(), link);

  // A dump made by the attachment itself is turned back into an object, even one level down under
  // "doc".
  Json dump = attachment::UploadedAttachment("file-1", "openai").to_json();
  DMValue uploaded = DMValue::from_json(Json{{"doc", dump}});
  EXPECT_NE(std::dynamic_pointer_cast<attachment::UploadedAttachment>(std::get<AttachmentPtr>(
                std::get<DMValue::Mapping>(uploaded.value())[0].second.value())),
            nullptr);
}

// Provider bodies can nest far deeper than the stack allows a recursive walk.
TEST(DMValue, HostileNestingRaisesRecursionErrorInsteadOfCrashing) {
  // Parsing happens outside the expectation, so the parser must cope with this depth and the error
  // has to come from from_json.
  std::string text(30000, '[');
  text.append(30000, ']');
  Json deep = Json::parse(text);
  EXPECT_THROW(DMValue::from_json(deep), morv_core::RecursionError);

  // Built from the inside out in a loop, moving the tree at each step, so construction neither
  // recurses nor copies what is already there. That leaves to_json as the call that meets the
  // depth of 2000.
  DMValue nested;
  for (int i = 0; i < 2000; ++i) {
    DMValue::Sequence wrapper;
    wrapper.push_back(std::move(nested));
    nested = DMValue(std::move(wrapper));
  }
  EXPECT_THROW(nested.to_json(), morv_core::RecursionError);
}

// The text and the file in the tuple form a single EMContent, while the vector holds two separate
// ones.
TEST(EMContent, TupleIsOneInputAndListIsMany) {
  auto file = std::make_shared<attachment::UploadedAttachment>("f", "openai");
  EMContent mixed = EMTuple{"caption", file};
  std::vector<EMContent> many = {"caption", file};
  EXPECT_TRUE(std::holds_alternative<EMTuple>(mixed));
  EXPECT_EQ(std::get<EMTuple>(mixed).size(), 2u);
  EXPECT_EQ(many.size(), 2u);
}

// The bare name stays a string and the JSON object stays JSON; neither is converted to a
// NativeTool on the way in.
TEST(LMTool, KindNamesAndObjectsStayAsGiven) {
  std::vector<LMTool> tools = {std::string("web_search"), Json{{"type", "web_search"}},
                               NativeTool::code_interpreter()};
  EXPECT_EQ(std::get<std::string>(tools[0]), "web_search");
  EXPECT_EQ(std::get<Json>(tools[1])["type"], "web_search");
  EXPECT_EQ(std::get<NativeTool>(tools[2]).type, NativeToolType::kCodeInterpreter);
}

TEST(AttachmentJson, DumpsAreRecognisedWithTheirKind) {
  attachment::UploadedAttachment uploaded("file-1", "openai");
  Json dump = uploaded.to_json();
  EXPECT_TRUE(is_attachment_json(dump));
  // The cast succeeds only if the dump was read back as its own class and not just as some
  // attachment.
  EXPECT_NE(std::dynamic_pointer_cast<attachment::UploadedAttachment>(attachment_from_json(dump)),
            nullptr);
  EXPECT_FALSE(is_attachment_json(Json{{"id", "t"}, {"thinking", "x"}}));
}

}  // namespace
}  // namespace morv_inference::schema
