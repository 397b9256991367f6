/*
 * Checks the record for a file that a provider already holds, identified by an id and a provider
 * name. The same record is built from JSON and directly, then printed, dumped and rebuilt. The
 * dump is deliberately lossy: content fields such as the MIME type and filename are absent from
 * it, so a rebuilt record has them empty.
 */
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"

namespace morv_inference::schema::attachment {
namespace {

using morv_core::Json;

TEST(UploadedAttachmentTest, BuiltFromIdAndProviderAlone) {
  const auto uploaded = UploadedAttachment::from_json({{"id", "file-123"}, {"provider", "openai"}});
  EXPECT_EQ(uploaded->data, "");
  EXPECT_EQ(uploaded->filename, "");
  EXPECT_EQ(uploaded->mime_type, "");
  EXPECT_EQ(uploaded->extension, "");
  EXPECT_EQ(uploaded->url, std::nullopt);
  EXPECT_EQ(uploaded->metadata, Json::object());
  // Metadata is printed as a quoted string of its JSON text, and an absent URL prints as None.
  EXPECT_EQ(uploaded->repr(),
            "UploadedAttachment(id='file-123', provider='openai', url=None, metadata='{}')");
  EXPECT_EQ(uploaded->str(), uploaded->repr());
}

TEST(UploadedAttachmentTest, ProviderIsTextThatMatchesItsMember) {
  UploadedAttachment uploaded("files/abc", ModelProvider::kOpenAI);
  // The constructor takes an enum member but the field holds its text, so it compares with a plain
  // string while is_stored_by still accepts the member.
  EXPECT_EQ(uploaded.provider, "openai");
  EXPECT_TRUE(uploaded.is_stored_by(ModelProvider::kOpenAI));
  EXPECT_FALSE(uploaded.is_stored_by(ModelProvider::kGoogle));
  EXPECT_NE(uploaded.repr().find("provider='openai'"), std::string::npos);
}

TEST(UploadedAttachmentTest, DumpLeavesOutContentFieldsAndRebuilds) {
  auto uploaded = UploadedAttachment::from_json({{"id", "gs://bucket/a.pdf"},
                                                 {"provider", "google"},
                                                 {"mime_type", "application/pdf"},
                                                 {"filename", "a.pdf"},
                                                 {"url", "not a url at all"},
                                                 {"metadata", {{"size", 10}}}});
  EXPECT_EQ(uploaded->mime_type, "application/pdf");
  // The URL is stored as given, with no check of its form.
  EXPECT_EQ(uploaded->url, "not a url at all");

  const Json dump = uploaded->to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : dump.items()) {
    keys.push_back(key);
  }
  // Order matters in this comparison: id and provider come after the fields dumped ahead of them.
  // Data, filename, mime_type and extension must stay out.
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "metadata", "provider_config", "context_config",
                                            "id", "provider"}));

  const auto rebuilt = UploadedAttachment::from_json(dump);
  EXPECT_EQ(rebuilt->mime_type, "");
  EXPECT_EQ(rebuilt->filename, "");
  EXPECT_EQ(rebuilt->id, "gs://bucket/a.pdf");
  EXPECT_EQ(rebuilt->metadata, (Json{{"size", 10}}));
}

TEST(UploadedAttachmentTest, ValidationFailures) {
  // In order: no id, no provider, an id that is a number, and metadata that is explicitly null.
  // The last shows that a null is rejected, not replaced by the empty-object default that a
  // missing key receives.
  const Json cases[] = {
      {{"provider", "openai"}},
      {{"id", "f"}},
      {{"id", 5}, {"provider", "openai"}},
      {{"id", "f"}, {"provider", "openai"}, {"metadata", nullptr}},
  };
  for (const Json& input : cases) {
    EXPECT_THROW(UploadedAttachment::from_json(input), morv_core::ValueError) << input.dump();
  }

  Json caller = {{"id", "f"}, {"provider", "openai"}};
  // Defaults are written into the argument itself, so the caller's own object gains the metadata
  // key.
  UploadedAttachment::populate_defaults(caller);
  EXPECT_EQ(caller["metadata"], Json::object());
}

}  // namespace
}  // namespace morv_inference::schema::attachment
