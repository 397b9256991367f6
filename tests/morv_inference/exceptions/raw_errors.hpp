// Raw provider errors for the translation tests.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "morv_core/json.hpp"
#include "morv_inference/exceptions/raw_error.hpp"
#include "platform/raw_provider_error.hpp"

namespace morv_test {

// Turns a short list of fields into the raw error a strategy receives, and checks what the
// strategy makes of it. Test cases fill RawFields, provider_error copies it into the platform's
// error, and raised wraps that in an exception pointer for parse. Designated initializers must
// follow the order of the members here, so reordering them breaks the test tables.
struct RawFields {
  // Cases that expect no match often leave this default in place, so it must stay out of the class
  // mappings.
  std::string class_path = "builtins.Exception";
  std::string message = {};
  std::optional<int> status_code = {};
  std::optional<std::string> code = {};
  std::optional<morv_core::Json> body = {};
  morv_core::Json attributes = morv_core::Json::object();
  std::optional<std::string> grpc_status = {};
};

inline platform::RawProviderError provider_error(const RawFields& fields) {
  platform::RawProviderErrorInfo info;
  info.class_path = fields.class_path;
  info.message = fields.message;
  info.status_code = fields.status_code;
  info.code = fields.code;
  info.body = fields.body;
  info.attributes = fields.attributes;
  info.grpc_status = fields.grpc_status;
  return platform::RawProviderError(std::move(info));
}

// The error as if caught after being thrown.
inline morv_inference::exceptions::RawError raised(const RawFields& fields) {
  return morv_inference::exceptions::RawError(std::make_exception_ptr(provider_error(fields)));
}

}  // namespace morv_test

#include <gtest/gtest.h>

#include <vector>

#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_test {

// One raw error and the class it must resolve to ("" for none).
struct StrategyCase {
  std::string label;
  RawFields raw;
  std::string expected;
};

inline void expect_resolutions(
    const morv_inference::exceptions::extractor_strategy::BaseExtractionStrategy& strategy,
    const std::vector<StrategyCase>& cases) {
  for (const auto& c : cases) {
    auto error = strategy.parse(raised(c.raw), "Inv");
    if (c.expected.empty()) {
      EXPECT_EQ(error, nullptr) << c.label << " resolved to "
                                << (error ? error->error_class().name() : "");
      continue;
    }
    // A missing error leaves the helper at once, so the remaining cases in the table go unchecked;
    // a wrong class is reported and the loop carries on.
    ASSERT_NE(error, nullptr) << c.label;
    EXPECT_EQ(error->error_class().name(), c.expected) << c.label;
    EXPECT_EQ(error->class_name(), "Inv") << c.label;
  }
}

// The debug entry of the stage that decided.
inline morv_core::Json decided_by(
    const morv_inference::exceptions::extractor_strategy::BaseExtractionStrategy& strategy,
    const RawFields& raw) {
  auto error = strategy.parse(raised(raw), "Inv");
  if (!error) {
    return morv_core::Json();
  }
  // Only the first entry is returned, so the answer depends on the deciding stage being recorded
  // ahead of other debug details.
  const auto first = error->debug_info().entries().begin();
  return morv_core::Json{{first.key(), first.value()}};
}

}  // namespace morv_test
