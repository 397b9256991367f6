/*
 * Checks StringFormatStrategy, which fills Python-style brace templates, in its two steps: finding
 * keys with a pattern and rendering with Python's formatting rules. The steps read a template
 * differently, so text such as `{value:>10}` is one whole key to the first and a field with a
 * format to the second. Many cases sit where the two disagree. Hand-written tables cover the
 * edges, and a shared table of formatting cases is then run through the same path.
 */
#include "morv_inference/prompt_builder/format_strategy/string_format_strategy.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "morv_core/errors.hpp"
#include "tests/support/python_format_cases.hpp"

namespace morv_inference::prompt_builder {
namespace {

using morv_core::Json;
using Keys = std::set<std::string>;

TEST(StringFormatStrategyTest, ExtractsKeysLikeTheKeyPattern) {
  StringFormatStrategy strategy;
  struct Case {
    std::string template_text;
    Keys keys;
  };
  // A key is the raw text between single braces, with spaces, dots and format parts kept. A
  // doubled brace neither opens nor closes a key: `{query}}` has none, while in
  // `{query}}{context}` the match runs on to the last brace and gives `query}}{context`. A newline
  // ends the search, and repeats collapse in the set.
  for (const auto& c : std::vector<Case>{
           {"{query}", {"query"}},
           {"{query} and {{query}}", {"query"}},
           {"{{{query}}}", {}},
           {"{}", {""}},
           {"{ spaced key }", {" spaced key "}},
           {"{value:>10} {a.b} {0}", {"value:>10", "a.b", "0"}},
           {"{que\nry}", {}},
           {"{query}}", {}},
           {"{query}}{context}", {"query}}{context"}},
           {"no braces", {}},
           {"", {}},
           {"{a}{a}{b}", {"a", "b"}},
       }) {
    EXPECT_EQ(strategy.extract_keys(c.template_text), c.keys) << c.template_text;
  }
  EXPECT_THROW(strategy.extract_keys(std::nullopt), morv_core::TypeError);
}

TEST(StringFormatStrategyTest, RendersWithDefaultsAndValues) {
  // The `unused` default matches no template below; surplus defaults and values are ignored
  // instead of failing.
  StringFormatStrategy strategy(Json{{"query", "default"}, {"unused", "x"}});
  struct Case {
    std::string template_text;
    Json values;
    std::string expected;
  };
  // Values override defaults, and substituted text is not scanned again, so braces inside a value
  // survive. In `{f} {f:>4}` the entry stored under `f:>4` is needed but its value is not printed:
  // the 7 of `f` is padded to width four, giving "7", a space and "   7".
  for (const auto& c : std::vector<Case>{
           {"Q: {query}", Json::object(), "Q: default"},
           {"Q: {query}", {{"query", "given"}}, "Q: given"},
           {"{query} {{query}}", {{"query", "v"}}, "v {query}"},
           {"{n}", {{"n", 42}}, "42"},
           {"{x}", {{"x", "{braces} stay"}}, "{braces} stay"},
           {"plain", {{"ignored", 1}}, "plain"},
           {"", Json::object(), ""},
           {"{f} {f:>4}", {{"f", 7}, {"f:>4", "unused"}}, "7    7"},
           {"{v} {v!r}", {{"v", "t"}, {"v!r", "unused"}}, "t 't'"},
       }) {
    auto contents = strategy.format(c.template_text, c.values);
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(std::get<std::string>(contents[0]), c.expected) << c.template_text;
  }
}

TEST(StringFormatStrategyTest, FailsToRenderUnrenderableFields) {
  StringFormatStrategy strategy;
  struct Case {
    std::string template_text;
    Json values;
  };
  // Supplying a value under the extracted key is not enough. `{}` and `{0}` are positional fields,
  // `{value:>10}` lacks a plain `value`, and `{{{query}}}` yields no key at all, so its given
  // value goes unused. Lone braces are format errors.
  for (const auto& c : std::vector<Case>{
           {"{missing}", Json::object()},
           {"{{{query}}}", {{"query", "q"}}},
           {"{}", {{"", "empty"}}},
           {"{0}", {{"0", "zero"}}},
           {"{value:>10}", {{"value:>10", "v"}}},
           {"a } b", Json::object()},
           {"a { b", Json::object()},
       }) {
    try {
      strategy.format(c.template_text, c.values);
      ADD_FAILURE() << c.template_text;
    } catch (const morv_core::ValueError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("Failed to format string template: "))
          << error.what();
      EXPECT_NE(dynamic_cast<const std::nested_exception*>(&error), nullptr) << "cause attached";
    }
  }
  try {
    // The text after the prefix is the cause's own message; a KeyError prints its key in quotes,
    // as in Python.
    strategy.format("{missing}");
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "Failed to format string template: 'missing'");
    EXPECT_THROW(std::rethrow_if_nested(error), morv_core::KeyError);
  }
}

// Every named-field case of the shared formatting table. A field with a format
// renders only when the template also holds the plain placeholder of its
// name and a value is given for the whole field text (see the header), so
// each case is run behind the plain placeholders, with those values.
TEST(StringFormatStrategyTest, FormatsEveryNamedCaseOfTheSharedTable) {
  StringFormatStrategy strategy;
  for (const morv_test::PythonFormatCase& c : morv_test::python_format_cases()) {
    // Positional and percent-style cases do not fit a strategy that fills fields by name, so they
    // are skipped.
    if (c.form != morv_test::PythonFormatCase::Form::kBrace || !c.positional.empty() ||
        c.named.empty()) {
      continue;
    }
    std::string plain;
    for (const auto& item : c.named.items()) {
      plain += "{" + item.key() + "}";
    }
    // Separates the plain placeholders added in front from the case itself, so that the case's own
    // output can be cut out of the rendered text.
    const std::string marker = "\x1f";
    std::string text = plain + marker + c.format;
    Json values = c.named;
    for (const std::string& key : strategy.extract_keys(text)) {
      // The field name ends at the first access, conversion or format character: `value:>10` gives
      // `value`. A key without one is taken whole, since `substr` accepts `npos` as its length.
      std::string field = key.substr(0, key.find_first_of(".[!:"));
      // Names the case does not define are left out, so that cases expecting a lookup failure
      // still fail.
      if (!values.contains(key) && c.named.contains(field)) {
        values[key] = c.named[field];
      }
    }
    if (c.error_kind.empty()) {
      auto contents = strategy.format(text, values);
      ASSERT_EQ(contents.size(), 1u);
      const std::string& rendered = std::get<std::string>(contents[0]);
      EXPECT_EQ(rendered.substr(rendered.find(marker) + 1), c.expected) << c.format;
      continue;
    }
    try {
      strategy.format(text, values);
      ADD_FAILURE() << c.format;
    } catch (const morv_core::ValueError& error) {
      EXPECT_EQ(std::string(error.what()), "Failed to format string template: " + c.error);
      try {
        // Rethrows the attached cause so that its Python type name can be compared; reaching the
        // next line means that none was attached.
        std::rethrow_if_nested(error);
        ADD_FAILURE() << "no cause for " << c.format;
      } catch (const morv_core::PyException& cause) {
        EXPECT_EQ(cause.type_name(), c.error_kind) << c.format;
      }
    }
  }
}
TEST(StringFormatStrategyTest, AppendsExtraContentsAfterTheText) {
  StringFormatStrategy strategy;
  std::vector<schema::MessageContent> extra = {
      std::string("second"), schema::ToolCall::create("id", "tool", Json::object())};
  // The rendered text comes first, then the extras in their given order, with the tool call kept
  // as an object instead of being turned into text.
  auto contents = strategy.format("{q}", {{"q", "first"}}, extra);
  ASSERT_EQ(contents.size(), 3u);
  EXPECT_EQ(std::get<std::string>(contents[0]), "first");
  EXPECT_EQ(std::get<std::string>(contents[1]), "second");
  EXPECT_TRUE(std::holds_alternative<schema::ToolCall>(contents[2]));
  EXPECT_EQ(extra.size(), 2u);
}

TEST(BaseStrategyTest, HooksAreNotImplemented) {
  // The base class can be instantiated; its hooks are ordinary methods that throw until a subclass
  // overrides them.
  BasePromptFormattingStrategy base;
  EXPECT_THROW(base.format("x"), morv_core::NotImplementedError);
  EXPECT_THROW(base.extract_keys("x"), morv_core::NotImplementedError);
}

}  // namespace
}  // namespace morv_inference::prompt_builder
