/*
 * Checks the record that names a provider's attachment store: its Python-style printed form, its
 * defaults, its validation and its JSON dump. The id and provider are required text, while
 * metadata is an optional object.
 */
#include "morv_inference/schema/attachment_store.hpp"

#include <gtest/gtest.h>

#include "morv_core/python_repr.hpp"
#include "morv_core/utils.hpp"
#include "morv_inference/schema/record.hpp"
#include "morv_inference/schema/skill.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;

TEST(AttachmentStore, PrintedFormQuotesEachPart) {
  AttachmentStore store = AttachmentStore::create("vs_1", "openai");
  // Metadata is turned into text first and that text is then quoted, so it prints as a string and
  // not as a bare object.
  const std::string metadata = morv_core::py_repr_str(morv_core::get_value_repr(Json::object()));
  EXPECT_EQ(store.repr(),
            "AttachmentStore(id='vs_1', provider='openai', metadata=" + metadata + ")");
  EXPECT_EQ(store.str(), store.repr());
  // Quoting follows Python: a lone apostrophe switches to double quotes, while text holding both
  // kinds keeps single quotes and escapes the apostrophe. The lengths 26 and 31 cut just after the
  // comma that follows the id.
  EXPECT_EQ(AttachmentStore::create("it's", "p").repr().substr(0, 26),
            "AttachmentStore(id=\"it's\",");
  EXPECT_EQ(AttachmentStore::create("it's \"x\"", "p").repr().substr(0, 31),
            "AttachmentStore(id='it\\'s \"x\"',");
}

TEST(AttachmentStore, DefaultsAndValidation) {
  AttachmentStore first = AttachmentStore::from_json(Json{{"id", "a"}, {"provider", "p"}});
  AttachmentStore second = AttachmentStore::create("b", "p");
  // Writing to one store must not show up in another, so the default metadata cannot be a shared
  // object.
  first.metadata["k"] = 1;
  EXPECT_EQ(second.metadata, Json::object());
  EXPECT_THROW(AttachmentStore::from_json(Json{{"id", "a"}}), ValidationError);
  // A numeric id is rejected, not converted to text.
  EXPECT_THROW(AttachmentStore::from_json(Json{{"id", 1}, {"provider", "p"}}), ValidationError);
  EXPECT_THROW(AttachmentStore::create("a", "p", Json::array()), ValidationError);
  EXPECT_EQ(first.to_json().dump(), R"({"id":"a","provider":"p","metadata":{"k":1}})");
}

}  // namespace
}  // namespace morv_inference::schema
