/*
 * Checks Python's two formatting styles, `%` and `str.format`, against a shared table of cases and
 * then at the edges of integers, floats, widths and attribute access. Arguments are passed as
 * pointers to adapter objects that the caller owns, so these must outlive the formatting call.
 * Errors are compared by Python type name and by exact message.
 */
#include "morv_core/python_format.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "tests/support/python_format_cases.hpp"

namespace morv_core {
namespace {

using morv_test::PythonFormatCase;

// Arguments of one case, owned for the call.
struct CaseArguments {
  // Owns the adapters that `args` points to. Holding each by unique_ptr keeps its address fixed
  // while the vector grows.
  std::vector<std::unique_ptr<JsonFormatArgument>> values;
  FormatArguments args;

  explicit CaseArguments(const PythonFormatCase& c) {
    for (const Json& item : c.positional) {
      values.push_back(std::make_unique<JsonFormatArgument>(item));
      args.positional.push_back(values.back().get());
    }
    // A mapping is passed whole as one operand, so its members are not also added as named
    // arguments.
    if (c.mapping) {
      values.push_back(std::make_unique<JsonFormatArgument>(c.named));
      args.mapping = values.back().get();
      return;
    }
    for (const auto& item : c.named.items()) {
      values.push_back(std::make_unique<JsonFormatArgument>(item.value()));
      args.named.emplace_back(item.key(), values.back().get());
    }
  }
};

TEST(PythonFormatTest, EveryCaseOfTheSharedTable) {
  for (const PythonFormatCase& c : morv_test::python_format_cases()) {
    CaseArguments call(c);
    auto run = [&] {
      // The case's form picks the formatter; both take the same argument structure.
      return c.form == PythonFormatCase::Form::kPercent ? percent_format(c.format, call.args)
                                                        : str_format(c.format, call.args);
    };
    if (c.error_kind.empty()) {
      EXPECT_EQ(run(), c.expected) << c.format;
      continue;
    }
    try {
      std::string text = run();
      ADD_FAILURE() << c.format << " gave " << text;
    } catch (const PyException& error) {
      EXPECT_EQ(error.type_name(), c.error_kind) << c.format;
      EXPECT_EQ(dynamic_cast<const std::exception&>(error).what(), c.error) << c.format;
    }
  }
}

TEST(PythonFormatTest, IntegersAtTheEdgesOfSixtyFourBits) {
  // The lowest signed value has no positive counterpart in 64 bits, and the highest unsigned one
  // does not fit a signed integer, so neither may pass through the other's type. The magnitude of
  // the lowest is 2^63, in binary a one followed by 63 zeros.
  JsonFormatArgument lowest(Json(std::numeric_limits<std::int64_t>::min()));
  JsonFormatArgument highest(Json(std::numeric_limits<std::uint64_t>::max()));
  FormatArguments args{{&lowest, &highest}};
  EXPECT_EQ(str_format("{:,}|{:x}|{:#b}", FormatArguments{{&lowest, &highest, &lowest}}),
            "-9,223,372,036,854,775,808|ffffffffffffffff|-0b1" + std::string(63, '0'));
  EXPECT_EQ(percent_format("%d %d", args), "-9223372036854775808 18446744073709551615");
}

TEST(PythonFormatTest, FloatsThatAreNotFinite) {
  JsonFormatArgument inf(Json(std::numeric_limits<double>::infinity()));
  // The sign of a NaN is not printed, hence the negated one here.
  JsonFormatArgument nan(Json(-std::numeric_limits<double>::quiet_NaN()));
  FormatArguments args{{&inf, &nan, &inf, &nan}};
  EXPECT_EQ(str_format("{:f}|{:F}|{:>5}|{}", args), "inf|NAN|  inf|nan");
  // Zero padding does not apply to infinity: `%05f` fills with two spaces.
  EXPECT_EQ(percent_format("%05f|%f|%+e|%G", args), "  inf|nan|+inf|NAN");
  FormatArguments one{{&inf}};
  EXPECT_THROW(percent_format("%d", one), ValueError);
}

TEST(PythonFormatTest, RefusesHugeWidthsBeforeAllocating) {
  JsonFormatArgument text(Json("x"));
  FormatArguments args{{&text}};
  FormatOptions options;
  options.max_width = 1000;
  // A width equal to the limit is accepted; 1001 is refused, as a precision as well as a width.
  EXPECT_EQ(str_format("{:>1000}", args, options).size(), 1000u);
  // The last width does not fit 32 bits, and must be refused instead of wrapping to a small
  // number.
  for (const char* format : {"{:>1001}", "{:.1001}", "{:>999999999999}"}) {
    EXPECT_THROW(str_format(format, args, options), FormatSizeError) << format;
  }
  EXPECT_THROW(percent_format("%999999999999s", args, options), FormatSizeError);
  JsonFormatArgument width(Json(5000));
  // The `*` takes its width from the arguments, so the limit has to be applied to that value too.
  EXPECT_THROW(percent_format("%*s", FormatArguments{{&width, &text}}, options), FormatSizeError);
  // Many fields that each fit still cannot build a text past the limit.
  FormatArguments many{std::vector<const FormatArgument*>(20, &text)};
  std::string fields;
  for (int i = 0; i < 20; ++i) {
    fields += "{:>99}";
  }
  // Each field is 99 wide and fits, but twenty of them make 1980, past the limit of 1000.
  EXPECT_THROW(str_format(fields, many, options), FormatSizeError);
}

TEST(PythonFormatTest, AttributesOfJsonFollowTheCallersChoice) {
  Json record{{"name", "Ann"}};
  JsonFormatArgument strict(record);
  // The flag lets an attribute lookup read a member of the object; without it the lookup fails as
  // it does on a Python dict.
  JsonFormatArgument lenient(record, true);
  EXPECT_EQ(str_format("{0.name}", FormatArguments{{&lenient}}), "Ann");
  try {
    str_format("{0.name}", FormatArguments{{&strict}});
    ADD_FAILURE();
  } catch (const AttributeError& error) {
    EXPECT_STREQ(error.what(), "'dict' object has no attribute 'name'");
  }
}

TEST(PythonFormatTest, AsciiEscapesEveryNonAsciiCodePoint) {
  // The shortest form that fits is used: two hex digits up to 0xff, four up to 0xffff, eight
  // beyond. Quotes are left as they are.
  EXPECT_EQ(ascii_escape("'aé€😀'"), "'a\\xe9\\u20ac\\U0001f600'");
}

}  // namespace
}  // namespace morv_core
