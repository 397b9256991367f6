/*
 * Checks how the trace content settings are chosen and validated, and what a trace context
 * accepts. A process-wide config can be replaced for a scope by an override object, or for one
 * invocation by a snapshot that takes its own trace_config. In both cases the replacement is
 * whole: switches it does not set are off, not inherited. The process-wide setting is shared
 * state, so the fixture clears it after each test.
 */
#include "morv_inference/observability/lm_trace_content.hpp"

#include <gtest/gtest.h>

#include "morv_inference/schema/record.hpp"

namespace morv_inference::observability {
namespace {

using morv_core::Json;

class TraceContentConfigTest : public ::testing::Test {
 protected:
  // Without this, the setting of one test would leak into the next, and the test for the
  // unconfigured state would depend on the order of the run.
  void TearDown() override { configure_lm_trace_content(std::nullopt); }
};

TEST_F(TraceContentConfigTest, NothingConfiguredMeansAllOff) {
  const LMTraceContentConfig config = get_lm_trace_content_config();
  EXPECT_EQ(config, LMTraceContentConfig{});
  EXPECT_EQ(config.max_attribute_bytes, DEFAULT_MAX_ATTRIBUTE_BYTES);
  EXPECT_FALSE(config.has_input_capture_enabled());
  EXPECT_FALSE(config.has_output_capture_enabled());
}

TEST_F(TraceContentConfigTest, Properties) {
  LMTraceContentConfig neither;
  // These two switches belong to neither group, so a config with nothing else on reports no input
  // and no output capture.
  neither.system_instructions = neither.tool_definitions = true;
  EXPECT_FALSE(neither.has_input_capture_enabled());
  EXPECT_FALSE(neither.has_output_capture_enabled());
  LMTraceContentConfig mcp;
  mcp.output_mcp_calls = true;
  EXPECT_TRUE(mcp.has_output_capture_enabled());
  EXPECT_FALSE(mcp.has_input_capture_enabled());
  LMTraceContentConfig attachments;
  attachments.input_attachments = true;
  EXPECT_TRUE(attachments.has_input_capture_enabled());
}

TEST_F(TraceContentConfigTest, ProcessWideOverrideAndScopeSnapshot) {
  configure_lm_trace_content(Json{{"input_text", true}});
  EXPECT_TRUE(get_lm_trace_content_config().input_text);
  {
    // The scoped config leaves input_text off, which hides the process-wide true while the scope
    // lives.
    LMTraceContentConfig scoped;
    scoped.output_text = true;
    // The result must be kept in a named variable. A temporary would be destroyed at the end of
    // this statement and the override would end with it.
    auto scope = override_lm_trace_content(scoped);
    EXPECT_FALSE(get_lm_trace_content_config().input_text);
    EXPECT_TRUE(get_lm_trace_content_config().output_text);
  }
  EXPECT_TRUE(get_lm_trace_content_config().input_text);

  // An invocation's own trace_config is seen by its snapshot only.
  const LMTraceContentConfig with = snapshot_lm_trace_content(
      {{"lm_trace_content", morv_core::CaptureValue(Json{{"output_thinking", true}})}});
  EXPECT_TRUE(with.output_thinking);
  // The invocation's config replaces the process-wide one, so input_text is off here although it
  // is on for the process.
  EXPECT_FALSE(with.input_text);
  const LMTraceContentConfig without = snapshot_lm_trace_content();
  EXPECT_TRUE(without.input_text);
  EXPECT_FALSE(get_lm_trace_content_config().output_thinking);

  // A snapshot does not follow later process-wide changes.
  configure_lm_trace_content(std::nullopt);
  // This snapshot was taken while input_text was on and is a value of its own, so clearing the
  // setting does not reach it.
  EXPECT_TRUE(without.input_text);
}

TEST_F(TraceContentConfigTest, RecordValidation) {
  // A wrong type and an unknown key, here a misspelt one, fail as ValidationError. A number of the
  // right type but out of range fails as ValueError.
  EXPECT_THROW(LMTraceContentConfig::from_json(Json{{"input_text", "yes"}}),
               schema::ValidationError);
  EXPECT_THROW(LMTraceContentConfig::from_json(Json{{"input_txt", true}}), schema::ValidationError);
  EXPECT_THROW(LMTraceContentConfig::from_json(Json{{"max_attribute_bytes", -1}}),
               morv_core::ValueError);
  const auto read = LMTraceContentConfig::from_json(
      Json{{"tool_definitions", true}, {"max_attribute_bytes", 10}});
  EXPECT_TRUE(read.tool_definitions);
  EXPECT_EQ(read.max_attribute_bytes, 10);
}

TEST_F(TraceContentConfigTest, ContextHoldsScalarAttributesOnly) {
  const auto context =
      LMTraceContext::create(Json{{"user", "u"}, {"n", 1}}, LMTraceContentConfig{}, "be brief");
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(context.trace_attributes(), (Json{{"user", "u"}, {"n", 1}}));
  EXPECT_EQ(context.system_instruction(), "be brief");
  // A list as a value is refused, and so is an array in place of the whole object.
  EXPECT_THROW(LMTraceContext::create(Json{{"list", {1, 2}}}, LMTraceContentConfig{}),
               schema::ValidationError);
  EXPECT_THROW(LMTraceContext::create(Json::array(), LMTraceContentConfig{}),
               schema::ValidationError);
  EXPECT_EQ(LMTraceContext::create(Json::object(), LMTraceContentConfig{}).system_instruction(),
            std::nullopt);
}

}  // namespace
}  // namespace morv_inference::observability
