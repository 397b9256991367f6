/*
 * Covers several small services: deprecation warnings, optional packages, URL checks,
 * content-capture settings and cosine similarity. The deprecation and capture tests touch state
 * that outlives a single call, so they reset it at the start, and the capture test clears it again
 * at the end. Scoped objects change behaviour temporarily, and the tests check the result both
 * while they live and, for loopback URLs and capture overrides, after they are gone. The remaining
 * tests compare plain inputs with expected results or errors.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "morv_core/capture.hpp"
#include "morv_core/deprecation.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/math.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/url_validation.hpp"

namespace morv_core {
namespace {

TEST(Deprecation, WarnsOncePerSiteThenAgainAfterReset) {
  // Which sites have already warned is remembered between calls, so the record is cleared first to
  // keep earlier tests from suppressing the warning expected here.
  reset_deprecation_warnings();
  LogCapture capture;
  const Deprecation info{"0.6.0", "0.7.0", "Use `skill.list()` instead."};
  auto list_skill = deprecated("list_skill", info, [](int x) { return x * 2; });
  EXPECT_EQ(list_skill(2), 4);
  EXPECT_EQ(list_skill(3), 6);
  // The wrapper and the direct call share the key "list_skill". The wrapper's first call has
  // already used its one warning, so this returns false and logs nothing.
  EXPECT_FALSE(warn_deprecated("list_skill", info));
  const std::string expected =
      "list_skill is deprecated since version 0.6.0 and will be removed in version 0.7.0. "
      "Use `skill.list()` instead.";
  EXPECT_EQ(capture.messages(LogLevel::kWarning), std::vector<std::string>{expected});
  EXPECT_TRUE(warn_deprecated("other_site", info));
  reset_deprecation_warnings();
  EXPECT_EQ(list_skill(1), 2);
  // One warning came before the second reset and one after it; the repeated calls in between added
  // none.
  EXPECT_EQ(capture.count(LogLevel::kWarning, "list_skill is deprecated"), 2u);
}

TEST(OptionalPackages, CompiledPackagesPassAndMissingOnesNameTheExtra) {
  EXPECT_NO_THROW(check_optional_packages("openai", {"openai"}));
  EXPECT_NO_THROW(check_optional_packages("google.genai.types", {"google"}));
  EXPECT_NO_THROW(check_optional_packages({"livekit", "soxr"}, {"livekit"}));
  try {
    check_optional_packages("not_a_package", {"extra"});
    FAIL();
  } catch (const ImportError& error) {
    EXPECT_STREQ(error.what(),
                 "The optional package 'not_a_package' is not available in this build. Install "
                 "the extra 'extra' (CMake option MORV_WITH_NOT_A_PACKAGE=ON).");
  }
  // soxr passed the check above, so hiding it imitates a build without the package. The custom
  // message given below then replaces the generated text about the extra.
  HideOptionalPackageForTesting hide("soxr");
  EXPECT_FALSE(is_optional_package_available("soxr"));
  try {
    check_optional_packages({"livekit", "soxr"}, {"livekit"}, "soxr is required");
    FAIL();
  } catch (const ImportError& error) {
    EXPECT_STREQ(error.what(), "soxr is required");
  }
}

TEST(IsValidUrl, AcceptsPublicHttpUrlsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://sub.example.org:8080/path", true},
      {"https://8.8.8.8/", true},
      {"https://[2606:4700::1111]/", true},
      {"HTTPS://Example.COM", true},
      {"", false},
      {"example.com", false},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"https://", false},
      {"http://localhost/", false},
      {"http://api.localhost/", false},
      {"http://127.0.0.1:8000/", false},
      {"http://10.1.2.3/", false},
      {"http://172.16.0.1/", false},
      {"http://192.168.1.1/", false},
      {"http://169.254.169.254/latest/meta-data", false},
      {"http://0.0.0.0/", false},
      {"http://100.64.0.1/", false},
      {"http://[::1]/", false},
      {"http://[fe80::1]/", false},
      {"http://[fd00::1]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://2130706433/", false},
      {"http://0x7f.1/", false},
      {"http://example.com:0/", false},
      {"http://exa mple.com/", false},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(is_valid_url(url), expected) << url;
  }
}

TEST(IsValidUrl, LoopbackAllowedOnlyInsideTheTestScope) {
  {
    AllowLoopbackUrlsForTesting allow;
    EXPECT_TRUE(is_valid_url("http://127.0.0.1:5000/v1"));
    EXPECT_TRUE(is_valid_url("http://localhost:5000/v1"));
    // The scope opens loopback alone; private ranges stay refused.
    EXPECT_FALSE(is_valid_url("http://10.0.0.1/"));
  }
  EXPECT_FALSE(is_valid_url("http://127.0.0.1:5000/v1"));
}

TEST(IsValidUrl, PolicyDecidesLoopbackAndResolvedAddresses) {
  const UrlPolicy strict;
  const UrlPolicy loopback{.allow_loopback = true};
  EXPECT_FALSE(is_valid_url("http://127.0.0.1:5000/v1", strict));
  EXPECT_TRUE(is_valid_url("http://127.0.0.1:5000/v1", loopback));
  EXPECT_FALSE(is_valid_url("http://10.0.0.1/", loopback));

  const unsigned char v4_loopback[] = {127, 0, 0, 1};
  const unsigned char v4_metadata[] = {169, 254, 169, 254};
  const unsigned char v4_public[] = {93, 184, 216, 34};
  // Ten zero bytes and two 0xFF bytes mark an IPv4-mapped address, here 10.0.0.1. It has to be
  // judged by the embedded IPv4 address, so it is refused as private.
  unsigned char v6_mapped_private[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1};
  EXPECT_FALSE(is_allowed_address(v4_loopback, strict));
  EXPECT_TRUE(is_allowed_address(v4_loopback, loopback));
  EXPECT_FALSE(is_allowed_address(v4_metadata, loopback));
  EXPECT_TRUE(is_allowed_address(v4_public, strict));
  EXPECT_FALSE(is_allowed_address(v6_mapped_private, loopback));
  // Three bytes are neither an IPv4 nor an IPv6 address, and such a length is refused instead of
  // being read past its end.
  EXPECT_FALSE(is_allowed_address(std::span<const unsigned char>(v4_public, 3), loopback));
}

// A minimal capture config that adds one field to the shared base. from_json reads the base fields
// first and then its own; a missing input_text keeps the default of false.
struct TraceConfig : ContentCaptureConfig {
  bool input_text = false;
  static TraceConfig from_json(const Json& fields) {
    TraceConfig config;
    config.read_base_fields(fields);
    if (auto it = fields.find("input_text"); it != fields.end()) {
      // The type is checked strictly, so a number such as 1 is an error and is not converted to
      // true.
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
  // Passing nullopt clears the process-wide config, so the reads below see the defaults given to
  // the accessors.
  accessors.configure(std::nullopt);
  EXPECT_FALSE(accessors.get().input_text);
  EXPECT_EQ(accessors.get().max_attribute_bytes, DEFAULT_MAX_ATTRIBUTE_BYTES);

  TraceConfig process;
  process.max_attribute_bytes = 10;
  accessors.configure(process);
  EXPECT_EQ(accessors.get().max_attribute_bytes, 10);
  {
    // The override lasts as long as the returned scope object, which must therefore be kept in a
    // variable.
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
    // Closing early brings back the outer override before the block ends, which the next line
    // relies on.
    inner.close();
    EXPECT_TRUE(accessors.get().input_text);
    // The empty object parses to a config with input_text false, and that replaces the outer
    // override's true. Overrides are thus not merged field by field with the one around them.
    CaptureScope by_domain =
        capture_content({{CaptureDomain::kLmTraceContent, CaptureValue(Json::object())}});
    EXPECT_FALSE(accessors.get().input_text);
  }
  EXPECT_FALSE(accessors.get().input_text);
  EXPECT_EQ(accessors.get().max_attribute_bytes, 10);
  // The process-wide config would otherwise stay in place for later tests.
  accessors.configure(std::nullopt);
}

TEST(Capture, RejectsUnknownDomainsAndInvalidConfigsBeforeApplyingAny) {
  const auto accessors =
      build_content_capture_accessors(TraceConfig{}, CaptureDomain::kLmTraceContent);
  try {
    // The first entry is valid and the second is not. The whole call must fail with nothing
    // applied, which the check of input_text after the catch confirms.
    capture_content({{"lm_trace_content", CaptureValue(Json{{"input_text", true}})},
                     {"other", CaptureValue()}});
    FAIL();
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "capture_content() got an unexpected keyword argument 'other'");
  }
  EXPECT_FALSE(accessors.get().input_text);
  EXPECT_THROW(capture_content({{"lm_trace_content", CaptureValue(Json{{"input_text", 1}})}}),
               ValueError);
  // A config object of the base type does not fit a domain registered with TraceConfig, so this is
  // a type error and not a value error.
  EXPECT_THROW(capture_content({{"lm_trace_content",
                                 CaptureValue(std::make_shared<const ContentCaptureConfig>())}}),
               TypeError);
}

TEST(Cosine, SimilarityPerCandidateInOrder) {
  // Length is divided out, so {-2, 0} gives -1 and {1, 1} gives 1 / sqrt(2), the square root of
  // 0.5. The zero vector has no direction and yields 0 instead of a division by zero.
  const auto similarities = cosine({1, 0}, {{1, 0}, {0, 1}, {-2, 0}, {1, 1}, {0, 0}});
  ASSERT_EQ(similarities.size(), 5u);
  EXPECT_DOUBLE_EQ(similarities[0], 1.0);
  EXPECT_DOUBLE_EQ(similarities[1], 0.0);
  EXPECT_DOUBLE_EQ(similarities[2], -1.0);
  EXPECT_NEAR(similarities[3], std::sqrt(0.5), 1e-12);
  EXPECT_DOUBLE_EQ(similarities[4], 0.0);
  // An empty candidate list is an error, as is a candidate whose dimension differs from the
  // query's.
  EXPECT_THROW(cosine({1, 0}, {}), ValueError);
  EXPECT_THROW(cosine({1, 0}, {{1, 0, 0}}), ValueError);
}

}  // namespace
}  // namespace morv_core
