/*
 * Checks how an attachment's own fields are rendered as text that goes next to it in a message.
 * configure_context stores the choice of fields, the template and the placement; format_context
 * fills the template in, and to_context_contents returns the attachment with the text before or
 * after it, or alone when there is nothing to render. The cases cover the defaults, the selection
 * of values, refused settings and a configuration read from JSON, whose defaults differ from those
 * of configure_context.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"

namespace morv_inference::schema::attachment {
namespace {

using morv_core::Json;

// The url is left unset, which the selection test relies on, and the metadata has two keys so that
// order and filtering can be seen.
std::shared_ptr<Attachment> make_attachment() {
  auto attachment = std::make_shared<Attachment>("abc", "notes.txt", "text/plain", "txt");
  attachment->metadata = {{"source", "crm"}, {"id", 7}};
  return attachment;
}

// Compares addresses, not values: the list must hold the very same object and not an equal copy.
// An item that holds text gives a null pointer and so false.
bool is_attachment(const MessageContent& content, const std::shared_ptr<Attachment>& expected) {
  const auto* held = std::get_if<AttachmentPtr>(&content);
  return held != nullptr && held->get() == expected.get();
}

// Throws std::bad_variant_access if the item is not text, which gtest reports as a failure of the
// test.
std::string text_of(const MessageContent& content) {
  return std::get<std::string>(content);
}

TEST(AttachmentContextTest, NothingIsRenderedUntilFieldsAreChosen) {
  auto attachment = make_attachment();
  auto contents = attachment->to_context_contents();
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_TRUE(is_attachment(contents[0], attachment));

  // No arguments: no fields, empty template.
  Attachment& same = attachment->configure_context();
  EXPECT_EQ(&same, attachment.get());
  EXPECT_EQ(attachment->context_config->fields, std::vector<std::string>{});
  EXPECT_EQ(attachment->context_config->template_text, "");
  EXPECT_EQ(attachment->to_context_contents().size(), 1u);

  // A template alone selects nothing.
  attachment->configure_context({.template_text = "Name: {filename}"});
  // No text at all is nullopt, which is different from the blank text that an empty template
  // produces once a field is chosen.
  EXPECT_EQ(attachment->format_context(), std::nullopt);
  EXPECT_EQ(attachment->to_context_contents().size(), 1u);
}

TEST(AttachmentContextTest, PlacementAndDefaultTemplate) {
  auto attachment = make_attachment();
  attachment->configure_context({.fields = std::vector<std::string>{"filename"}});
  // Naming fields without a template brings in this default, while a call with no arguments leaves
  // the template empty.
  EXPECT_EQ(attachment->context_config->template_text, "Attachment context:\n{context_json}");
  auto after = attachment->to_context_contents();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(is_attachment(after[0], attachment));
  EXPECT_EQ(text_of(after[1]), "Attachment context:\n{\"filename\": \"notes.txt\"}");

  attachment->configure_context("before", {.fields = std::vector<std::string>{"filename"}});
  auto before = attachment->to_context_contents();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(text_of(before[0]), "Attachment context:\n{\"filename\": \"notes.txt\"}");
  EXPECT_TRUE(is_attachment(before[1], attachment));

  // An empty template still yields a (blank) context.
  attachment->configure_context(
      {.fields = std::vector<std::string>{"filename"}, .template_text = ""});
  auto blank = attachment->to_context_contents();
  ASSERT_EQ(blank.size(), 2u);
  EXPECT_EQ(text_of(blank[1]), "");

  // An empty field list also takes the default template, and renders nothing.
  attachment->configure_context({.fields = std::vector<std::string>{}});
  EXPECT_EQ(attachment->context_config->template_text, "Attachment context:\n{context_json}");
  // The size of 1 shows that the heading of the default template is not sent by itself when no
  // field is chosen.
  EXPECT_EQ(attachment->to_context_contents().size(), 1u);
}

TEST(AttachmentContextTest, SelectedValuesSkipEmptiesAndDuplicates) {
  auto attachment = make_attachment();
  // The url of this attachment is unset, so its key is dropped altogether and not written as null.
  attachment->configure_context(
      {.fields = std::vector<std::string>{"url", "filename"}, .template_text = "{context_json}"});
  EXPECT_EQ(attachment->format_context(), "{\"filename\": \"notes.txt\"}");

  // A field named twice is written once, at its first place, and the output follows the order of
  // the list: metadata, then filename.
  attachment->configure_context(
      {.fields = std::vector<std::string>{"metadata", "filename", "metadata"},
       .template_text = "{context_json}"});
  EXPECT_EQ(attachment->format_context(),
            "{\"metadata\": {\"source\": \"crm\", \"id\": 7}, \"filename\": \"notes.txt\"}");

  // Empty metadata is still a value and is written as {}, unlike the unset url above.
  attachment->metadata = Json::object();
  attachment->configure_context(
      {.fields = std::vector<std::string>{"metadata"}, .template_text = "{context_json}"});
  EXPECT_EQ(attachment->format_context(), "{\"metadata\": {}}");

  attachment->metadata = {{"a", 1}, {"b", 2}};
  // metadata_keys narrows {"a": 1, "b": 2} down to b, and {metadata_json} stands for the metadata
  // object itself, with no "metadata" key around it.
  attachment->configure_context({.fields = std::vector<std::string>{"metadata"},
                                 .metadata_keys = std::vector<std::string>{"b"},
                                 .template_text = "{metadata_json}"});
  EXPECT_EQ(attachment->format_context(), "{\"b\": 2}");
}

TEST(AttachmentContextTest, InvalidConfigurationKeepsTheEarlierOne) {
  auto attachment = make_attachment();
  attachment->configure_context(
      {.fields = std::vector<std::string>{"filename"}, .template_text = "{filename}"});

  EXPECT_THROW(attachment->configure_context("middle"), morv_core::ValueError);
  // The content is not among the fields that may be chosen.
  EXPECT_THROW(attachment->configure_context({.fields = std::vector<std::string>{"data"}}),
               morv_core::ValueError);
  // Both refused calls must leave the stored configuration untouched, so the text still comes from
  // the template set at the start.
  EXPECT_EQ(attachment->format_context(), "notes.txt");
}

TEST(AttachmentContextTest, ConfigurationFromADumpUsesDefaults) {
  Json dump = make_attachment()->to_json();
  // An empty object is not the same as calling configure_context() with nothing: it selects the
  // metadata and uses the bare "{context_json}" template, so a text is rendered without the
  // "Attachment context:" heading.
  dump["context_config"] = Json::object();
  auto attachment = Attachment::from_json(dump);
  auto contents = attachment->to_context_contents();
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_TRUE(is_attachment(contents[0], attachment));
  EXPECT_EQ(text_of(contents[1]), "{\"metadata\": {\"source\": \"crm\", \"id\": 7}}");

  dump["context_config"] = {{"context_placement", "before"}, {"fields", {"mime_type"}}};
  auto before = Attachment::from_json(dump);
  EXPECT_EQ(text_of(before->to_context_contents()[0]), "{\"mime_type\": \"text/plain\"}");

  // A bad placement is refused while the record is being read, before there is an attachment to
  // render.
  dump["context_config"] = {{"context_placement", "middle"}};
  EXPECT_THROW(Attachment::from_json(dump), morv_core::ValueError);
}

}  // namespace
}  // namespace morv_inference::schema::attachment
