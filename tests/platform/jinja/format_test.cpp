/*
 * Runs a table of formatting cases, shared through a support header, through the template engine's
 * percent operator and format method. Each case is turned into a template plus variables, then
 * checked for its text or for the exact error type and message. Further tests cover what templates
 * add: the format filter, attribute lookup inside fields, and refusal of huge sizes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "morv_core/errors.hpp"
#include "platform/jinja/environment.hpp"
#include "tests/support/python_format_cases.hpp"

namespace platform::jinja {
namespace {

using morv_core::Json;
using morv_test::PythonFormatCase;

// The case as a template: `f % (p0, p1,)`, `f % m` or `f.format(p0, name=n_name)`.
std::string template_for(const PythonFormatCase& c, Json& variables) {
  variables = Json{{"f", c.format}, {"m", c.named}};
  std::string args;
  for (std::size_t i = 0; i < c.positional.size(); ++i) {
    variables["p" + std::to_string(i)] = c.positional[i];
    args += "p" + std::to_string(i) + ", ";
  }
  // The comma after each argument makes a single value a one-element tuple: one positional gives f
  // % (p0, ), not f % (p0).
  if (c.form == PythonFormatCase::Form::kPercent) {
    return c.mapping ? "{{ f % m }}" : "{{ f % (" + args + ") }}";
  }
  // The n_ prefix keeps a keyword's variable apart from f, m and the numbered positionals.
  for (const auto& item : c.named.items()) {
    variables["n_" + item.key()] = item.value();
    args += item.key() + "=n_" + item.key() + ", ";
  }
  // Cuts the final comma and space; with no arguments at all the list is empty and the call
  // becomes f.format().
  return "{{ f.format(" + args.substr(0, args.size() >= 2 ? args.size() - 2 : 0) + ") }}";
}

TEST(TemplateFormatTest, EveryCaseOfTheSharedTable) {
  auto env = std::make_shared<SandboxedEnvironment>();
  for (const PythonFormatCase& c : morv_test::python_format_cases()) {
    Json variables;
    std::string source = template_for(c, variables);
    // An empty error kind marks a case that must succeed.
    if (c.error_kind.empty()) {
      EXPECT_EQ(env->from_string(source).render(variables), c.expected)
          << source << " " << c.format;
      continue;
    }
    try {
      env->from_string(source).render(variables);
      ADD_FAILURE() << c.format;
    } catch (const TemplateRuntimeError& error) {
      EXPECT_STREQ(error.type_name(), c.error_kind.c_str()) << c.format;
      EXPECT_EQ(std::string(error.what()), c.error) << c.format;
    }
  }
}

TEST(TemplateFormatTest, FormatFilterTakesPositionalOrKeywordArguments) {
  auto env = std::make_shared<SandboxedEnvironment>();
  // 2.25 is exact in binary, so the tie rounds to the even digit, 2.2, and is then zero-padded to
  // width 5.
  EXPECT_EQ(env->from_string("{{ '%s-%05.1f'|format('a', 2.25) }}").render(), "a-002.2");
  EXPECT_EQ(env->from_string("{{ '%(x)s=%(y)d'|format(x='k', y=3) }}").render(), "k=3");
  EXPECT_EQ(env->from_string("{{ '%s'|format(missing) }}").render(), "");
  EXPECT_THROW(env->from_string("{{ '%s'|format(1, x=2) }}").render(), TemplateRuntimeError);
}

TEST(TemplateFormatTest, FieldsReadAttributesAsTemplatesDo) {
  auto env = std::make_shared<SandboxedEnvironment>();
  Json user{{"name", "Ann"}, {"_secret", "s"}, {"tags", {"a", "b"}}};
  // Inside a field the bracketed key is written without quotes, and a digit picks a list index:
  // tags[1] is b, tags[0] is a.
  EXPECT_EQ(env->from_string("{{ '{0.name}/{0[tags][1]}/{u.tags[0]}'.format(u, u=u) }}")
                .render(Json{{"u", user}}),
            "Ann/b/a");
  // The underscore rule also holds for names reached from inside a format string.
  EXPECT_THROW(env->from_string("{{ '{0._secret}'.format(u) }}").render(Json{{"u", user}}),
               TemplateError);
}

TEST(TemplateFormatTest, HugeWidthsAreTheSandboxsRefusal) {
  auto env = std::make_shared<SandboxedEnvironment>();
  // Covers a width in each syntax, a width taken from an argument through the star, and a
  // precision.
  for (const char* source :
       {"{{ '{:>999999999}'.format(1) }}", "{{ '%999999999d' % 1 }}",
        "{{ '%*s' % (999999999, 'x') }}", "{{ '{:.99999999f}'.format(1.5) }}"}) {
    EXPECT_THROW(env->from_string(source).render(), SecurityError) << source;
  }
}

}  // namespace
}  // namespace platform::jinja
