#include "morv_inference/utils/validation.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"

namespace {

using morv_core::Json;
using morv_core::LogCapture;
using morv_core::LogLevel;
using morv_inference::utils::validate_os_on;
using morv_inference::utils::validate_trace_attributes;

std::string os_error(std::string_view platform, const std::vector<std::string>& names) {
  try {
    validate_os_on(platform, names, "morv.streamer");
  } catch (const morv_core::OSError& error) {
    return error.what();
  }
  return "<passed>";
}

TEST(ValidateOs, MatchesThePlatformByPrefix) {
  EXPECT_EQ(os_error("win32", {"win"}), "<passed>");
  EXPECT_EQ(os_error("linux", {"linux"}), "<passed>");
  EXPECT_EQ(os_error("win32", {"linux"}),
            "The 'morv.streamer' is only supported on the following systems: linux.");
  EXPECT_EQ(os_error("darwin", {"linux", "win"}),
            "The 'morv.streamer' is only supported on the following systems: linux, win.");
  EXPECT_EQ(os_error("linux", {}), "The 'morv.streamer' is not supported on any operating system.");
  EXPECT_EQ(os_error("win32", {""}), "<passed>");
  EXPECT_EQ(os_error("win32", {"WIN"}),
            "The 'morv.streamer' is only supported on the following systems: WIN.");
}

TEST(ValidateOs, ChecksTheRunningPlatform) {
  EXPECT_NO_THROW(morv_inference::utils::validate_os(
      std::string(morv_inference::utils::platform_identifier()), "m"));
  EXPECT_THROW(morv_inference::utils::validate_os("no-such-os", "m"), morv_core::OSError);
}

TEST(ValidateTraceAttributes, KeepsScalarsAndWarnsForTheRest) {
  const auto logger = morv_core::LoggerManager().get_logger("tests.trace");
  LogCapture capture;
  EXPECT_EQ(validate_trace_attributes(Json(), logger), Json::object());
  EXPECT_EQ(validate_trace_attributes(Json::object(), logger), Json::object());
  EXPECT_TRUE(capture.records().empty());

  const Json input =
      Json::parse(R"({"s": "x", "b": true, "i": 3, "f": 1.5, "n": null, "l": [1], "m": {"k": 1}})");
  const Json kept = validate_trace_attributes(input, logger);
  EXPECT_EQ(kept.dump(), R"({"s":"x","b":true,"i":3,"f":1.5})");
  EXPECT_EQ(capture.messages(LogLevel::kWarning),
            (std::vector<std::string>{
                "Skipping trace attribute 'n' with unsupported value type 'NoneType'.",
                "Skipping trace attribute 'l' with unsupported value type 'list'.",
                "Skipping trace attribute 'm' with unsupported value type 'dict'."}));
  EXPECT_EQ(input.size(), 7u);
}

TEST(IsValidUrl, WarnsOnEveryCallAndForwards) {
  LogCapture capture;
  EXPECT_TRUE(morv_inference::utils::is_valid_url("https://example.com/a.png"));
  EXPECT_FALSE(morv_inference::utils::is_valid_url("http://127.0.0.1/x"));
  EXPECT_FALSE(morv_inference::utils::is_valid_url("file:///etc/passwd"));
  EXPECT_EQ(capture.count(LogLevel::kWarning, "v0.7.0"), 3u);
  EXPECT_EQ(capture.count(LogLevel::kWarning, "morv_core.utils.is_valid_url"), 3u);
}

}  // namespace
