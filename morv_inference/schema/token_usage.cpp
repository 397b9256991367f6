/*
 * Builds, checks, adds and dumps token counts with optional breakdowns of the input and output
 * sides. Construction through JSON, addition or separate provider counts ends in the `create`
 * functions, which refuse negative counts; `TokenUsage::create` then also requires each breakdown
 * present to sum to its total. Sums and differences are worked out in 128 bits and narrowed only
 * after a range check, so overflow becomes an error. The fields stay open to later assignment,
 * which is why addition checks its results again.
 */
#include "morv_inference/schema/token_usage.hpp"

#include <limits>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {

// These names go into error texts, while the `repr` methods of the same records spell theirs out,
// so a rename has to touch both.
constexpr std::string_view kInputRecord = "InputTokenDetails";
constexpr std::string_view kOutputRecord = "OutputTokenDetails";
constexpr std::string_view kUsageRecord = "TokenUsage";

std::string count_entry(std::string_view name, std::int64_t count) {
  return std::string(name) + "=" + std::to_string(count);
}

// Counts come from provider bodies, so a sum that leaves the 64-bit range is
// bad input, not a number to wrap around.
std::int64_t checked_count(__int128 value, std::string_view record, std::string_view field) {
  // The range has to be tested while the value is still wide; after the cast an overflow could no
  // longer be seen.
  if (value > std::numeric_limits<std::int64_t>::max() ||
      value < std::numeric_limits<std::int64_t>::min()) {
    throw ValidationError(record, field,
                          "input should be less than or equal to " +
                              std::to_string(std::numeric_limits<std::int64_t>::max()));
  }
  return static_cast<std::int64_t>(value);
}

std::int64_t checked_sum(std::int64_t a, std::int64_t b, std::string_view record,
                         std::string_view field) {
  // Widening one operand makes the whole addition 128-bit. The signed maximum plus 1 is then
  // computed exactly and refused, where a 64-bit addition would be undefined behaviour.
  return checked_count(static_cast<__int128>(a) + b, record, field);
}

}  // namespace

InputTokenDetails InputTokenDetails::create(std::int64_t cache_write_tokens,
                                            std::int64_t cached_tokens,
                                            std::int64_t uncached_tokens) {
  // The checks run in field order, so with several negative counts the first one is named. Zero is
  // accepted.
  require_non_negative(cache_write_tokens, kInputRecord, "cache_write_tokens");
  require_non_negative(cached_tokens, kInputRecord, "cached_tokens");
  require_non_negative(uncached_tokens, kInputRecord, "uncached_tokens");
  return {cache_write_tokens, cached_tokens, uncached_tokens};
}

InputTokenDetails InputTokenDetails::from_json(const Json& data) {
  FieldReader fields(data, kInputRecord);
  // Plain `integer` is enough here, because `create` makes the sign check. Absent keys count as 0.
  return create(fields.integer("cache_write_tokens"), fields.integer("cached_tokens"),
                fields.integer("uncached_tokens"));
}

Json InputTokenDetails::to_json() const {
  return Json{{"cache_write_tokens", cache_write_tokens},
              {"cached_tokens", cached_tokens},
              {"uncached_tokens", uncached_tokens}};
}

std::string InputTokenDetails::repr() const {
  return "InputTokenDetails(" + count_entry("cache_write_tokens", cache_write_tokens) + ", " +
         count_entry("cached_tokens", cached_tokens) + ", " +
         count_entry("uncached_tokens", uncached_tokens) + ")";
}

std::int64_t InputTokenDetails::total() const {
  // Only the final sum has to fit, not the steps on the way. The sign is not checked, so fields
  // assigned later can give a negative total.
  return checked_count(static_cast<__int128>(cache_write_tokens) + cached_tokens + uncached_tokens,
                       kInputRecord, "total");
}

// Each sum is checked for range first and for sign in `create`. The signs of the operands are not
// looked at: -2 plus 5 gives 3 and passes, while 5 plus -7 throws.
InputTokenDetails operator+(const InputTokenDetails& a, const InputTokenDetails& b) {
  return InputTokenDetails::create(
      checked_sum(a.cache_write_tokens, b.cache_write_tokens, kInputRecord, "cache_write_tokens"),
      checked_sum(a.cached_tokens, b.cached_tokens, kInputRecord, "cached_tokens"),
      checked_sum(a.uncached_tokens, b.uncached_tokens, kInputRecord, "uncached_tokens"));
}

OutputTokenDetails OutputTokenDetails::create(std::int64_t thinking_tokens,
                                              std::int64_t response_tokens) {
  require_non_negative(thinking_tokens, kOutputRecord, "thinking_tokens");
  require_non_negative(response_tokens, kOutputRecord, "response_tokens");
  return {thinking_tokens, response_tokens};
}

OutputTokenDetails OutputTokenDetails::from_json(const Json& data) {
  FieldReader fields(data, kOutputRecord);
  return create(fields.integer("thinking_tokens"), fields.integer("response_tokens"));
}

Json OutputTokenDetails::to_json() const {
  return Json{{"thinking_tokens", thinking_tokens}, {"response_tokens", response_tokens}};
}

std::string OutputTokenDetails::repr() const {
  return "OutputTokenDetails(" + count_entry("thinking_tokens", thinking_tokens) + ", " +
         count_entry("response_tokens", response_tokens) + ")";
}

std::int64_t OutputTokenDetails::total() const {
  // The error names "total", which is this method and not a field of the record.
  return checked_sum(thinking_tokens, response_tokens, kOutputRecord, "total");
}

OutputTokenDetails operator+(const OutputTokenDetails& a, const OutputTokenDetails& b) {
  return OutputTokenDetails::create(
      checked_sum(a.thinking_tokens, b.thinking_tokens, kOutputRecord, "thinking_tokens"),
      checked_sum(a.response_tokens, b.response_tokens, kOutputRecord, "response_tokens"));
}

TokenUsage TokenUsage::create(std::int64_t input_tokens, std::int64_t output_tokens,
                              std::optional<InputTokenDetails> input_token_details,
                              std::optional<OutputTokenDetails> output_token_details) {
  require_non_negative(input_tokens, kUsageRecord, "input_tokens");
  require_non_negative(output_tokens, kUsageRecord, "output_tokens");
  // Breakdowns handed in as structs may have skipped their own factory.
  if (input_token_details) {
    *input_token_details = InputTokenDetails::create(input_token_details->cache_write_tokens,
                                                     input_token_details->cached_tokens,
                                                     input_token_details->uncached_tokens);
  }
  // The rebuilt struct holds the same numbers; the call matters for its sign checks. Counts of 15
  // and -5 would match an output of 10 in the sum rule below, so they have to be refused here.
  if (output_token_details) {
    *output_token_details = OutputTokenDetails::create(output_token_details->thinking_tokens,
                                                       output_token_details->response_tokens);
  }
  TokenUsage usage{input_tokens, output_tokens, std::move(input_token_details),
                   std::move(output_token_details)};
  // This needs the finished struct, since it compares the breakdowns with the totals. On a throw
  // the local value is dropped and the caller gets nothing.
  usage.validate_token_details();
  return usage;
}

TokenUsage TokenUsage::from_json(const Json& data) {
  FieldReader fields(data, kUsageRecord);
  std::optional<InputTokenDetails> input_details;
  // Null and absent both mean no breakdown. Any other value goes to the nested reader, whose
  // errors name InputTokenDetails instead of TokenUsage.
  if (const Json* value = fields.find("input_token_details"); value && !value->is_null()) {
    input_details = InputTokenDetails::from_json(*value);
  }
  std::optional<OutputTokenDetails> output_details;
  if (const Json* value = fields.find("output_token_details"); value && !value->is_null()) {
    output_details = OutputTokenDetails::from_json(*value);
  }
  // Both breakdowns are parsed by now, so a fault inside one is reported ahead of a bad total.
  return create(fields.integer("input_tokens"), fields.integer("output_tokens"),
                std::move(input_details), std::move(output_details));
}

// Derives the two missing parts by subtraction. Input 100 with 30 cached and 20 cache write leaves
// 50 uncached; output 50 with 10 thinking leaves 40 for the response. A missing count is taken as
// 0, and both breakdowns are set even when every argument is empty.
TokenUsage TokenUsage::from_token_details(std::optional<std::int64_t> input_tokens,
                                          std::optional<std::int64_t> output_tokens,
                                          std::optional<std::int64_t> cached_tokens,
                                          std::optional<std::int64_t> cache_write_tokens,
                                          std::optional<std::int64_t> thinking_tokens) {
  const std::int64_t input = input_tokens.value_or(0);
  const std::int64_t output = output_tokens.value_or(0);
  const std::int64_t cached = cached_tokens.value_or(0);
  const std::int64_t cache_write = cache_write_tokens.value_or(0);
  const std::int64_t thinking = thinking_tokens.value_or(0);

  // Wide arithmetic, so counts near the 64-bit limit are compared as written.
  if (static_cast<__int128>(cached) + cache_write > input) {
    // This is a plain `ValueError` without record or field, as the rule spans several arguments.
    // Equality passes: 30 plus 20 out of 50 leaves 0 uncached.
    throw morv_core::ValueError("Cached tokens (" + std::to_string(cached) +
                                ") plus cache write tokens (" + std::to_string(cache_write) +
                                ") cannot be greater than input tokens (" + std::to_string(input) +
                                ").");
  }
  // Without this test, thinking 12 of output 10 would fail later as a negative response count, a
  // number the caller never passed.
  if (thinking > output) {
    throw morv_core::ValueError("Thinking tokens (" + std::to_string(thinking) +
                                ") cannot be greater than output tokens (" +
                                std::to_string(output) + ").");
  }
  // Negative arguments can get past the comparisons above, and `create` refuses them. The range
  // check is still needed: the signed maximum minus a cached count of -1 no longer fits in 64
  // bits.
  auto input_details =
      InputTokenDetails::create(cache_write, cached,
                                checked_count(static_cast<__int128>(input) - cached - cache_write,
                                              kInputRecord, "uncached_tokens"));
  auto output_details = OutputTokenDetails::create(
      thinking,
      checked_count(static_cast<__int128>(output) - thinking, kOutputRecord, "response_tokens"));
  // The sum rule holds by construction here, as in 20 + 30 + 50 = 100.
  return create(input, output, input_details, output_details);
}

// Can be called again after fields were assigned by hand, and returns the object itself so that
// calls can be chained. It compares sums only and does not look for negative counts.
const TokenUsage& TokenUsage::validate_token_details() const {
  // A missing breakdown is skipped, not treated as zeros. The wide sum keeps huge assigned counts
  // from wrapping round to a matching total.
  if (input_token_details && static_cast<__int128>(input_token_details->cache_write_tokens) +
                                     input_token_details->cached_tokens +
                                     input_token_details->uncached_tokens !=
                                 input_tokens) {
    throw ValidationError(kUsageRecord, "Input token details must sum to input tokens.");
  }
  if (output_token_details && static_cast<__int128>(output_token_details->thinking_tokens) +
                                      output_token_details->response_tokens !=
                                  output_tokens) {
    throw ValidationError(kUsageRecord, "Output token details must sum to output tokens.");
  }
  return *this;
}

Json TokenUsage::to_json() const {
  // Both breakdown keys are written even when unset, as null, which `from_json` reads back as no
  // breakdown.
  return Json{
      {"input_tokens", input_tokens},
      {"output_tokens", output_tokens},
      {"input_token_details", input_token_details ? input_token_details->to_json() : Json()},
      {"output_token_details", output_token_details ? output_token_details->to_json() : Json()}};
}

std::string TokenUsage::repr() const {
  return "TokenUsage(" + count_entry("input_tokens", input_tokens) + ", " +
         count_entry("output_tokens", output_tokens) +
         ", input_token_details=" + (input_token_details ? input_token_details->repr() : "None") +
         ", output_token_details=" +
         (output_token_details ? output_token_details->repr() : "None") + ")";
}

TokenUsage operator+(const TokenUsage& a, const TokenUsage& b) {
  std::optional<InputTokenDetails> input_details;
  // A breakdown survives only when both sides have one. If 10 input tokens with details met 5
  // without, the details would still sum to 10 against a total of 15 and `create` would throw.
  // Adding a usage without details therefore drops them, even when its counts are zero.
  if (a.input_token_details && b.input_token_details) {
    input_details = *a.input_token_details + *b.input_token_details;
  }
  std::optional<OutputTokenDetails> output_details;
  if (a.output_token_details && b.output_token_details) {
    output_details = *a.output_token_details + *b.output_token_details;
  }
  // Two consistent usages give a consistent sum. One whose fields were changed by hand can make
  // this throw.
  return TokenUsage::create(
      checked_sum(a.input_tokens, b.input_tokens, kUsageRecord, "input_tokens"),
      checked_sum(a.output_tokens, b.output_tokens, kUsageRecord, "output_tokens"),
      std::move(input_details), std::move(output_details));
}

// The sum is complete before the assignment starts, so a throw leaves this object as it was, and
// adding a usage to itself works.
TokenUsage& TokenUsage::operator+=(const TokenUsage& other) {
  *this = *this + other;
  return *this;
}

}  // namespace morv_inference::schema
