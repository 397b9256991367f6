/*
 * Checks that a skill record fills in absent optional fields, refuses a missing required one, and
 * comes back equal after a dump and reload.
 */
#include "morv_inference/schema/skill.hpp"

#include <gtest/gtest.h>

#include "morv_core/python_repr.hpp"
#include "morv_core/utils.hpp"
#include "morv_inference/schema/attachment_store.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;

TEST(Skill, OptionalFieldsAndDump) {
  // Only three keys are given. `name` and `version` load as absent and are dumped as null, while
  // `metadata` becomes an empty object.
  Skill skill =
      Skill::from_json(Json{{"id", "s"}, {"provider", "anthropic"}, {"skill_type", "custom"}});
  EXPECT_FALSE(skill.name.has_value());
  EXPECT_FALSE(skill.version.has_value());
  EXPECT_EQ(skill.to_json().dump(),
            R"({"id":"s","name":null,"provider":"anthropic","skill_type":"custom","version":null,)"
            R"("metadata":{}})");
  EXPECT_EQ(skill.repr(),
            "Skill(id='s', name=None, provider='anthropic', skill_type='custom', version=None, "
            "metadata={})");
  // Here only `skill_type` is missing, so it alone causes the error.
  EXPECT_THROW(Skill::from_json(Json{{"id", "s"}, {"provider", "p"}}), ValidationError);
  EXPECT_EQ(Skill::from_json(skill.to_json()), skill);
}

}  // namespace
}  // namespace morv_inference::schema
