// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/twelvelabs_strategy.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_core::Json;
using morv_test::decided_by;
using morv_test::expect_resolutions;

// A matching message outranks the class path: BadRequestError with "The input is too long"
// resolves to ContextOverflowError, while the same class with "bad" falls back to
// ProviderInvalidArgsError. A line break may stand between "too" and "long", yet a phrase that
// starts after a line break is not found, so "failed\ntoo long" is left to its APIError class.
TEST(TwelveLabsExtractionStrategyTest, Resolutions) {
  TwelveLabsExtractionStrategy strategy;
  expect_resolutions(
      strategy,
      {
          {"too long",
           {.class_path = "twelvelabs.BadRequestError", .message = "The input is too long"},
           "ContextOverflowError"},
          {"unrelated",
           {.class_path = "twelvelabs.BadRequestError", .message = "bad"},
           "ProviderInvalidArgsError"},
          {"token length",
           {.message = "The text token length must be less than 77"},
           "ContextOverflowError"},
          {"exceeds length",
           {.message = "The input exceeds the maximum length"},
           "ContextOverflowError"},
          {"maximum tokens", {.message = "maximum number of tokens is 77"}, "ContextOverflowError"},
          {"capitals", {.message = "INPUT IS TOO LONG"}, "ContextOverflowError"},
          {"too, line break, long", {.message = "too\nlong"}, "ContextOverflowError"},
          {"only after a line break",
           {.class_path = "twelvelabs.APIError", .message = "failed\ntoo long"},
           "ProviderInternalError"},
          {"token limit", {.message = "the input exceeds the token limit"}, ""},
          {"transport error with long input",
           {.class_path = "httpx.ConnectError", .message = "input too long"},
           "ContextOverflowError"},
          {"conflict", {.class_path = "twelvelabs.ConflictError"}, "ProviderInvalidArgsError"},
          {"permission", {.class_path = "twelvelabs.PermissionDeniedError"}, "ProviderAuthError"},
          {"subclass path", {.class_path = "twelvelabs.MyRateLimitError"}, ""},
      });
  // With no class path given, the message alone decides, and the decision records the pattern that
  // matched, here the mapping's first key.
  EXPECT_EQ(decided_by(strategy, {.message = "input too long"}),
            Json({{"message", TWELVELABS_MESSAGE_PATTERN_MAPPING->keys().front()}}));
}

// A long provider message must neither cost seconds of CPU nor let one
// pattern's step limit hide the patterns after it.
TEST(MessagePatterns, LongMessagesStayCheapAndEveryPatternGetsItsTurn) {
  // The opening clause is 41 bytes and is what the last pattern has to match. The loop then adds 8
  // bytes at a time, 12795 times, ending at 102401 bytes, and each "exceeds" is one more place
  // where an earlier pattern can start and fail.
  std::string message = "input token length must be less than 77; ";
  while (message.size() < 100 * 1024)
    message += "exceeds ";
  TwelveLabsExtractionStrategy strategy;
  EXPECT_EQ(decided_by(strategy, {.message = message}),
            Json({{"message", TWELVELABS_MESSAGE_PATTERN_MAPPING->keys().back()}}));

  // Past the examined head nothing more is read.
  std::string buried(kMaxMatchedMessageBytes, 'x');
  // The phrase starts right after kMaxMatchedMessageBytes filler bytes, so the same pattern that
  // matches the short text below must miss it here.
  buried += " input too long";
  EXPECT_FALSE(pattern_matches(".*too\\s+long.*", buried));
  EXPECT_TRUE(pattern_matches(".*too\\s+long.*", "input too long"));
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
