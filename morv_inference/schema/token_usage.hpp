// Token counts of one language-model call, or of several calls added up.
//
// `TokenUsage` holds the input and output totals and, when the provider
// reports them, a breakdown of each: input tokens into cache writes, cache
// reads and the rest; output tokens into thinking and response. A breakdown,
// when present, always sums to its total: `create`, `from_json`,
// `from_token_details` and `+` all check it. Usages from providers come from
// `from_token_details`, which derives the uncached and response counts.
//
// Adding usages sums the totals; a breakdown survives only when both sides
// carry one, since a missing breakdown cannot be recovered from a total.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "morv_core/json.hpp"

namespace morv_inference::schema {

struct InputTokenDetails {
  std::int64_t cache_write_tokens = 0;
  std::int64_t cached_tokens = 0;
  std::int64_t uncached_tokens = 0;

  // Throws `ValidationError` for a negative count.
  static InputTokenDetails create(std::int64_t cache_write_tokens = 0,
                                  std::int64_t cached_tokens = 0, std::int64_t uncached_tokens = 0);
  static InputTokenDetails from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  std::string repr() const;

  // Throws `ValidationError` when the sum does not fit a 64-bit count.
  std::int64_t total() const;

  friend InputTokenDetails operator+(const InputTokenDetails& a, const InputTokenDetails& b);
  friend bool operator==(const InputTokenDetails&, const InputTokenDetails&) = default;
};

struct OutputTokenDetails {
  std::int64_t thinking_tokens = 0;
  std::int64_t response_tokens = 0;

  static OutputTokenDetails create(std::int64_t thinking_tokens = 0,
                                   std::int64_t response_tokens = 0);
  static OutputTokenDetails from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  std::string repr() const;

  // Throws `ValidationError` when the sum does not fit a 64-bit count.
  std::int64_t total() const;

  friend OutputTokenDetails operator+(const OutputTokenDetails& a, const OutputTokenDetails& b);
  friend bool operator==(const OutputTokenDetails&, const OutputTokenDetails&) = default;
};

struct TokenUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::optional<InputTokenDetails> input_token_details;
  std::optional<OutputTokenDetails> output_token_details;

  // Checks the field rules, then `validate_token_details`.
  static TokenUsage create(std::int64_t input_tokens = 0, std::int64_t output_tokens = 0,
                           std::optional<InputTokenDetails> input_token_details = std::nullopt,
                           std::optional<OutputTokenDetails> output_token_details = std::nullopt);
  static TokenUsage from_json(const morv_core::Json& data);

  // A usage with both breakdowns, deriving the uncached and response counts.
  // Absent counts are 0. Throws `ValueError` when cached plus cache-write
  // tokens exceed the input total or thinking tokens exceed the output total.
  static TokenUsage from_token_details(
      std::optional<std::int64_t> input_tokens = std::nullopt,
      std::optional<std::int64_t> output_tokens = std::nullopt,
      std::optional<std::int64_t> cached_tokens = std::nullopt,
      std::optional<std::int64_t> cache_write_tokens = std::nullopt,
      std::optional<std::int64_t> thinking_tokens = std::nullopt);

  // Throws `ValidationError` when a present breakdown misses its total
  // (the input side is checked first); returns the usage itself otherwise.
  const TokenUsage& validate_token_details() const;

  morv_core::Json to_json() const;
  // "TokenUsage(input_tokens=12, output_tokens=3, input_token_details=None, ...)";
  // the same text serves as display text and representation.
  std::string repr() const;
  std::string str() const { return repr(); }

  friend TokenUsage operator+(const TokenUsage& a, const TokenUsage& b);
  TokenUsage& operator+=(const TokenUsage& other);
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
  friend std::ostream& operator<<(std::ostream& out, const TokenUsage& usage) {
    return out << usage.repr();
  }
};

}  // namespace morv_inference::schema
