/*
 * Exercises JinjaFormatStrategy end to end: a template goes in through `render`, and either the
 * first rendered string or the exact error text is compared. The cases follow the order of a
 * rendering: an environment is chosen or built, the template text is scanned for forbidden
 * patterns, and then the engine runs and its failures are wrapped. Sanitized environments share
 * one process-wide table of globals, so a test that changes it has to restore it for the others.
 */
#include "morv_inference/prompt_builder/format_strategy/jinja_format_strategy.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "morv_core/errors.hpp"

namespace morv_inference::prompt_builder {
namespace {

using morv_core::Json;
using schema::JinjaEnvType;

// Expects text as the first content: `at(0)` throws on an empty result and `std::get` throws on
// another content type, so either surprise fails the calling test.
std::string render(const JinjaFormatStrategy& strategy, const std::string& text,
                   const Json& values = Json::object()) {
  return std::get<std::string>(strategy.format(text, values).at(0));
}

// Turns a ValueError into its message so that tests can compare exact wording. Other exception
// types pass through and fail the test, while the "<no error>" marker keeps a quiet success from
// looking like an empty message.
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const morv_core::ValueError& error) {
    return error.what();
  }
  return "<no error>";
}

TEST(JinjaFormatStrategyTest, RestrictedEnvironmentUsesSingleBraces) {
  JinjaFormatStrategy strategy;
  EXPECT_EQ(render(strategy, "Q: {query}", {{"query", "hi"}}), "Q: hi");
  EXPECT_EQ(strategy.extract_keys("Q: {query}"), std::set<std::string>{"query"});
  // Only the variable delimiters are shortened to single braces; block tags keep the usual `{% %}`
  // form, so both styles mix in one template.
  EXPECT_EQ(render(strategy, "{% for x in items %}{x}{% endfor %}", {{"items", {1, 2}}}), "12");
  EXPECT_EQ(render(strategy, "{len(items)} {max(items)} {range(2) | list}", {{"items", {1, 5}}}),
            "2 5 [0, 1]");
  EXPECT_EQ(render(strategy, "{% set y = 1 %}{y}"), "1");

  // Defaults given to the constructor fill keys that the call leaves out; here `format` gets an
  // empty object and `query` still renders.
  JinjaFormatStrategy keyed(JinjaEnvType::kRestricted, Json{{"query", "default"}});
  EXPECT_EQ(render(keyed, "{query}"), "default");
}

TEST(JinjaFormatStrategyTest, ChoosesTheEnvironment) {
  EXPECT_EQ(render(JinjaFormatStrategy(std::string("restricted")), "{x}", {{"x", 1}}), "1");
  JinjaFormatStrategy plain(std::string("jinja_default"));
  EXPECT_EQ(render(plain, "{{ x | tojson }} {{ namespace(a=1).a }}", {{"x", {1}}}), "[1] 1");
  // With the default environment a single brace is plain text, so `{x}` comes out untouched even
  // though no value for `x` was passed.
  EXPECT_EQ(render(JinjaFormatStrategy(JinjaEnvType::kJinjaDefault), "{x}"), "{x}");

  // Names are matched case-sensitively: "restricted" is accepted above, "Restricted" is not.
  EXPECT_EQ(error_of([] { (void)JinjaFormatStrategy(std::string("Restricted")); }),
            "Invalid Jinja environment: Restricted");
  EXPECT_EQ(error_of([] { (void)JinjaFormatStrategy(std::string("other")); }),
            "Invalid Jinja environment: other");
  // Values of the wrong kind are shown in Python style in the message, so an unset variant reads
  // as None and the number as 3.
  EXPECT_EQ(error_of([] { (void)JinjaFormatStrategy(std::monostate{}); }),
            "Invalid Jinja environment: None");
  EXPECT_EQ(error_of([] { (void)JinjaFormatStrategy(Json(3)); }), "Invalid Jinja environment: 3");
  // An environment object is accepted only if it is of the sandboxed kind; a plain one is refused
  // and its `repr()` is quoted in the error.
  auto unsandboxed = std::make_shared<platform::jinja::Environment>();
  EXPECT_EQ(error_of([&] { JinjaFormatStrategy{unsandboxed}; }),
            "Invalid Jinja environment: " + unsandboxed->repr());
}

TEST(JinjaFormatStrategyTest, UsesACallersSandboxedEnvironmentUnchanged) {
  auto env = std::make_shared<platform::jinja::SandboxedEnvironment>();
  auto filters = env->filters();
  auto globals = env->globals();
  // The pointer is converted to the base type first, so the strategy has to recognise the sandbox
  // from the object's dynamic type, not from the static type it is handed.
  JinjaFormatStrategy strategy{std::shared_ptr<platform::jinja::Environment>(env)};
  EXPECT_EQ(strategy.jinja_env(), env);
  EXPECT_EQ(env->filters(), filters);
  EXPECT_EQ(env->globals(), globals);
  // `tojson` still works here because the caller's own filter table is kept; the strategy's
  // restricted environment fails on the same filter.
  EXPECT_EQ(render(strategy, "{{ x | tojson }}", {{"x", "a"}}), "\"a\"");
  // The pattern scan belongs to the strategy rather than to the environment, so it also applies to
  // an environment supplied by the caller.
  EXPECT_EQ(error_of([&] { render(strategy, "{{ x.__class__ }}"); }),
            "Template contains dangerous pattern: '__[a-zA-Z_]+__'");
}

TEST(JinjaFormatStrategyTest, CustomEnvironmentsAreValidatedAndSanitized) {
  auto env = JinjaFormatStrategy::create_custom_environment(Json{{"trim_blocks", true}});
  EXPECT_TRUE(env->options().trim_blocks);
  EXPECT_EQ(env->options().variable_start_string, "{{");
  // Compares pointers, not contents: a custom environment must refer to the shared table itself,
  // not to an equal copy.
  EXPECT_EQ(env->globals(), JINJA_DEFAULT_SAFE_GLOBALS);
  // Comparing vectors pins the order of the names as well as the set.
  EXPECT_EQ(env->globals()->names(),
            (std::vector<std::string>{"range", "len", "enumerate", "zip", "max", "min", "sum",
                                      "abs", "round"}));
  for (const auto& name : JINJA_DEFAULT_BLACKLISTED_FILTERS) {
    EXPECT_FALSE(env->filters()->contains(name)) << name;
  }
  EXPECT_TRUE(env->filters()->contains("upper"));

  const std::string supported =
      ". Supported parameters: autoescape, block_end_string, block_start_string, "
      "comment_end_string, comment_start_string, enable_async, keep_trailing_newline, "
      "line_comment_prefix, line_statement_prefix, lstrip_blocks, newline_sequence, optimized, "
      "trim_blocks, variable_end_string, variable_start_string";
  struct Case {
    Json params;
    std::string message;
  };
  // The rows fix the order of the checks. Unknown names win over a badly typed `autoescape` and
  // are listed sorted (alpha before zeta). Type errors follow the order in which parameters were
  // given, so `trim_blocks` is reported before `autoescape`. A value of the right type that the
  // engine refuses, such as newline "x", gets the "Failed to create" wrapper with the parameters
  // printed in Python style.
  for (const auto& c : std::vector<Case>{
           {{{"zeta", 1}, {"autoescape", 1}, {"alpha", 2}},
            "Unsupported Jinja environment parameters: alpha, zeta" + supported},
           {{{"autoescape", 1}}, "Parameter 'autoescape' must be a boolean, got int."},
           {{{"line_statement_prefix", nullptr}},
            "Parameter 'line_statement_prefix' must be a string, got NoneType."},
           {{{"trim_blocks", "yes"}, {"autoescape", 0}},
            "Parameter 'trim_blocks' must be a boolean, got str."},
           {{{"newline_sequence", "x"}, {"autoescape", false}},
            "Failed to create Jinja environment with params {'newline_sequence': 'x', "
            "'autoescape': False}: newline_sequence must be one of '\\n', '\\r\\n', or '\\r'."},
       }) {
    EXPECT_EQ(error_of([&] { JinjaFormatStrategy::create_custom_environment(c.params); }),
              c.message);
  }
  EXPECT_EQ(JinjaFormatStrategy::create_custom_environment(Json::object())
                ->options()
                .variable_start_string,
            "{{");
}

TEST(JinjaFormatStrategyTest, SanitizedEnvironmentsShareOneGlobalTable) {
  JinjaFormatStrategy first;
  JinjaFormatStrategy second;
  EXPECT_NE(first.jinja_env(), second.jinja_env());
  EXPECT_EQ(first.jinja_env()->globals(), second.jinja_env()->globals());
  first.jinja_env()->globals()->set("shared_name", platform::jinja::Value("seen"));
  EXPECT_EQ(render(second, "{shared_name}"), "seen");
  // The table outlives this test, and another test compares its exact list of names, so the added
  // entry must be removed again.
  JINJA_DEFAULT_SAFE_GLOBALS->erase("shared_name");
}

TEST(JinjaFormatStrategyTest, RefusesDangerousPatterns) {
  JinjaFormatStrategy strategy;
  struct Case {
    std::string text;
    std::string pattern;  // empty: renders
  };
  // The scan ignores case and word boundaries, and covers literal text as well as expressions. The
  // dunder pattern needs two underscores, one or more letters or underscores, then two more, so
  // five underscores match and four do not. `import` needs whitespace after it, yet "from x
  // importance" matches the `from` pattern, and "retrieval(" contains "eval(". With both `eval(`
  // and `import` present, `import` is reported, so it is tested first. The last row is also
  // malformed: the scan runs before parsing.
  for (const auto& c : std::vector<Case>{
           {"{x.__class__}", "'__[a-zA-Z_]+__'"},
           {"_____", "'__[a-zA-Z_]+__'"},
           {"____", ""},
           {"please import os", "'import\\\\s+'"},
           {"the last word is import", ""},
           {"from a import", "'from\\\\s+.*\\\\s+import'"},
           {"importance", ""},
           {"from x importance", "'from\\\\s+.*\\\\s+import'"},
           {"retrieval(x)", "'eval\\\\s*\\\\('"},
           {"EXEC (1)", "'exec\\\\s*\\\\('"},
           {"open  (f)", "'open\\\\s*\\\\('"},
           {"Compile(x)", "'compile\\\\s*\\\\('"},
           {"getattr(a)", "'getattr\\\\s*\\\\('"},
           {"SETATTR(a)", "'setattr\\\\s*\\\\('"},
           {"delattr (a)", "'delattr\\\\s*\\\\('"},
           {"eval( import x", "'import\\\\s+'"},
           {"import x {% if %}", "'import\\\\s+'"},
       }) {
    std::string outcome = error_of([&] { render(strategy, c.text, {{"x", 1}}); });
    if (c.pattern.empty()) {
      EXPECT_EQ(outcome, "<no error>") << c.text;
    } else {
      EXPECT_EQ(outcome, "Template contains dangerous pattern: " + c.pattern) << c.text;
    }
  }
  try {
    render(strategy, "import x {% if %}");
  } catch (const morv_core::ValueError& error) {
    // A refused pattern is the strategy's own error and carries no nested cause, unlike the
    // wrapped engine failures.
    EXPECT_EQ(dynamic_cast<const std::nested_exception*>(&error), nullptr);
  }
  // The scan guards rendering only; keys still come out.
  EXPECT_EQ(strategy.extract_keys("import {x}"), std::set<std::string>{"x"});
}

TEST(JinjaFormatStrategyTest, WrapsEngineFailures) {
  JinjaFormatStrategy strategy;
  std::string prefix =
      "JinjaFormatStrategy " + strategy.jinja_env()->repr() + ": Failed to format Jinja template: ";
  // Covers a filter that is unavailable here, a syntax error, another refused filter, and a range
  // one element beyond the 100000 that Jinja's sandbox allows.
  for (const std::string text : {"{x | tojson}", "{% if %}", "{x | safe}", "{range(100001)}"}) {
    try {
      render(strategy, text, {{"x", 1}});
      ADD_FAILURE() << text;
    } catch (const morv_core::ValueError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(prefix)) << error.what();
      // If no cause were attached, `rethrow_if_nested` would simply return and this expectation
      // would fail, so it checks both that a cause exists and its type.
      EXPECT_THROW(std::rethrow_if_nested(error), platform::jinja::TemplateError);
    }
  }
  EXPECT_TRUE(strategy.extract_keys("").empty());
  EXPECT_TRUE(strategy.extract_keys(std::nullopt).empty());
  // `rfind` with position 0 can match only at the start, so a result of 0 means the message begins
  // with this prefix. Unlike the rendering error, it does not include the environment's repr.
  EXPECT_EQ(error_of([&] {
              strategy.extract_keys("{% if %}");
            }).rfind("JinjaFormatStrategy: Failed to extract keys from Jinja template: ", 0),
            0u);
  // A name the template assigns itself is not a key the caller must supply; only `theirs` remains.
  EXPECT_EQ(strategy.extract_keys("{% set mine = 1 %}{mine}{theirs}"),
            std::set<std::string>{"theirs"});
}

}  // namespace
}  // namespace morv_inference::prompt_builder
