/*
 * Checks the helpers that give a C++ enum the behaviour of a Python string enum. A sample enum
 * outside the library's namespace is described by an EnumTraits specialization, and conversions,
 * parsing, comparison, printing and validation all work from that table. Values and member names
 * are kept apart throughout, and the tests try each where the other is expected.
 */
#include "morv_core/string_enum.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "morv_core/utils.hpp"

namespace sample {

enum class BatchStatus { kRunning, kFailed, kCanceled };

}  // namespace sample

// Must be declared before the helpers are used with this enum. Each entry pairs a member with its
// name and its string value, and the table's order is the order in which the members are listed.
template <>
struct morv_core::EnumTraits<sample::BatchStatus> {
  static constexpr std::string_view name = "BatchStatus";
  static constexpr EnumEntry<sample::BatchStatus> entries[] = {
      {sample::BatchStatus::kRunning, "RUNNING", "running"},
      {sample::BatchStatus::kFailed, "FAILED", "failed"},
      {sample::BatchStatus::kCanceled, "CANCELED", "canceled"},
  };
};

namespace sample {
using morv_core::operator==;
namespace {

TEST(StringEnum, ValuesNamesAndOrder) {
  EXPECT_EQ(morv_core::to_string(BatchStatus::kFailed), "failed");
  EXPECT_EQ(morv_core::member_name(BatchStatus::kFailed), "FAILED");
  EXPECT_EQ(morv_core::qualified_name(BatchStatus::kFailed), "BatchStatus.FAILED");
  EXPECT_EQ(morv_core::py_repr(BatchStatus::kFailed), "<BatchStatus.FAILED: 'failed'>");
  EXPECT_EQ(morv_core::enum_values<BatchStatus>(),
            (std::vector<BatchStatus>{BatchStatus::kRunning, BatchStatus::kFailed,
                                      BatchStatus::kCanceled}));
  EXPECT_EQ(morv_core::enum_value_strings<BatchStatus>(),
            (std::vector<std::string>{"running", "failed", "canceled"}));
}

TEST(StringEnum, ParseByValueAndByName) {
  EXPECT_EQ(morv_core::parse_enum<BatchStatus>("canceled"), BatchStatus::kCanceled);
  EXPECT_EQ(morv_core::enum_from_name<BatchStatus>("RUNNING"), BatchStatus::kRunning);
  // Parsing goes by value, so the member name "FAILED" is not found; the try_ form reports that
  // with an empty result where parse_enum throws.
  EXPECT_FALSE(morv_core::try_parse_enum<BatchStatus>("FAILED"));
  try {
    morv_core::parse_enum<BatchStatus>("FAILED");
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "'FAILED' is not a valid BatchStatus");
  }
  EXPECT_THROW(morv_core::enum_from_name<BatchStatus>("failed"), morv_core::KeyError);
  // No table entry has the number 9, so there is no text to return and the conversion throws.
  EXPECT_THROW(morv_core::to_string(static_cast<BatchStatus>(9)), morv_core::ValueError);
}

TEST(StringEnum, ComparesWithTextAndPrints) {
  EXPECT_TRUE(BatchStatus::kFailed == "failed");
  EXPECT_TRUE("failed" == BatchStatus::kFailed);
  EXPECT_FALSE(BatchStatus::kFailed == "FAILED");
  EXPECT_TRUE(BatchStatus::kFailed != "running");
  std::ostringstream out;
  // Called by its qualified name because the enum lives in another namespace, where
  // argument-dependent lookup would not find the library's operator.
  morv_core::operator<<(out, BatchStatus::kRunning);
  EXPECT_EQ(out.str(), "running");
}

TEST(ValidateEnum, AcceptsMemberValuesOnly) {
  EXPECT_NO_THROW(morv_core::validate_enum<BatchStatus>("failed"));
  EXPECT_NO_THROW(morv_core::validate_enum<BatchStatus>(BatchStatus::kFailed));
  EXPECT_NO_THROW(morv_core::validate_enum<BatchStatus>(morv_core::Json("running")));
  EXPECT_THROW(morv_core::validate_enum<BatchStatus>("Failed"), morv_core::ValueError);
  // A JSON value that is not a string is refused with the same error type as an unknown string.
  EXPECT_THROW(morv_core::validate_enum<BatchStatus>(morv_core::Json(1)), morv_core::ValueError);
}

}  // namespace
}  // namespace sample
