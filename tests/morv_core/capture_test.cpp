/*
 * Checks how the effective capture settings are chosen: the innermost open override wins, then the
 * process-wide configuration, then the default given to the accessors. Overrides live as long as
 * their scope object, so nested blocks here open and end them in stack order. The process-wide
 * value outlasts a test and has to be reset by hand.
 */
#include "morv_core/capture.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"

namespace morv_core {
namespace {
// Parsing starts from a default object, so a field missing from the JSON takes its default and not
// the value of an enclosing override.
struct TraceConfig : ContentCaptureConfig {
  bool input_text = false;
  static TraceConfig from_json(const Json& fields) {
    TraceConfig config;
    config.read_base_fields(fields);
    if (auto it = fields.find("input_text"); it != fields.end()) {
      if (!it->is_boolean()) {
        throw ValueError("input_text must be a boolean");
      }
      config.input_text = it->get<bool>();
    }
    return config;
  }
};

TEST(Capture, EffectiveConfigIsOverrideThenProcessWideThenDefault) {
  const auto accessors =
      build_content_capture_accessors(TraceConfig{}, CaptureDomain::kLmTraceContent);
  accessors.configure(std::nullopt);
  EXPECT_FALSE(accessors.get().input_text);
  EXPECT_EQ(accessors.get().max_attribute_bytes, DEFAULT_MAX_ATTRIBUTE_BYTES);

  TraceConfig process;
  process.max_attribute_bytes = 10;
  accessors.configure(process);
  EXPECT_EQ(accessors.get().max_attribute_bytes, 10);
  {
    CaptureScope outer = accessors.override(Json{{"input_text", true}});
    EXPECT_TRUE(accessors.get().input_text);
    {
      CaptureScope inner = capture_content({{"lm_trace_content", CaptureValue()}});
      EXPECT_TRUE(accessors.get().input_text);  // none: no override of its own
    }
    TraceConfig off;
    CaptureScope inner = capture_content(
        {{"lm_trace_content", CaptureValue(std::make_shared<const TraceConfig>(off))}});
    EXPECT_FALSE(inner.get<TraceConfig>(CaptureDomain::kLmTraceContent).input_text);
    // Closing early brings back the outer override, where `input_text` is true, before the block
    // ends.
    inner.close();
    EXPECT_TRUE(accessors.get().input_text);
    // An empty object is still an override, unlike the empty value above: it parses to all
    // defaults and so hides the outer true.
    CaptureScope by_domain =
        capture_content({{CaptureDomain::kLmTraceContent, CaptureValue(Json::object())}});
    EXPECT_FALSE(accessors.get().input_text);
  }
  EXPECT_FALSE(accessors.get().input_text);
  EXPECT_EQ(accessors.get().max_attribute_bytes, 10);
  accessors.configure(std::nullopt);
}

TEST(Capture, RejectsUnknownDomainsAndInvalidConfigsBeforeApplyingAny) {
  const auto accessors =
      build_content_capture_accessors(TraceConfig{}, CaptureDomain::kLmTraceContent);
  try {
    // The valid entry comes first, so applying entries one by one would leave `input_text` true
    // after the throw.
    capture_content({{"lm_trace_content", CaptureValue(Json{{"input_text", true}})},
                     {"other", CaptureValue()}});
    FAIL();
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "capture_content() got an unexpected keyword argument 'other'");
  }
  EXPECT_FALSE(accessors.get().input_text);
  EXPECT_THROW(capture_content({{"lm_trace_content", CaptureValue(Json{{"input_text", 1}})}}),
               ValueError);
  // A base-class config is not a `TraceConfig`, so it is refused by type.
  EXPECT_THROW(capture_content({{"lm_trace_content",
                                 CaptureValue(std::make_shared<const ContentCaptureConfig>())}}),
               TypeError);
}

}  // namespace
}  // namespace morv_core
