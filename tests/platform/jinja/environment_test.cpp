/*
 * Checks a template engine end to end by compiling small template sources and comparing the
 * rendered text, or the raised error, with what is expected. A shared helper builds a new
 * sandboxed environment per call, so options set for one expectation cannot reach the next. Tests
 * that need to swap tables, pass native functions or only parse build their environment
 * themselves. Errors are told apart by C++ class, by reported type name or by exact message,
 * depending on what the test pins down.
 */
#include "platform/jinja/environment.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "tests/support/jinja_limits.hpp"

namespace platform::jinja {
namespace {

using morv_core::Json;

// Compiling and rendering happen in one call, so an exception from either step reaches the caller;
// the error tests below depend on that. Taking options by value lets callers reuse one options
// object for several renders.
std::string render(const std::string& source, const Json& variables = Json::object(),
                   EnvironmentOptions options = {}) {
  auto env = std::make_shared<SandboxedEnvironment>(std::move(options));
  return env->from_string(source).render(variables);
}

// Filled by position in the table below, so the order of the fields matters: source, variables,
// expected.
struct Case {
  std::string source;
  Json variables;
  std::string expected;
};

class RendersTest : public ::testing::TestWithParam<Case> {};

TEST_P(RendersTest, MatchesJinja) {
  const Case& c = GetParam();
  // Streams the source because the generated test names carry only an index, which does not tell
  // which template failed.
  EXPECT_EQ(render(c.source, c.variables), c.expected) << c.source;
}

INSTANTIATE_TEST_SUITE_P(
    Language, RendersTest,
    ::testing::Values(
        Case{"Hello {{ name }}!", {{"name", "Ann"}}, "Hello Ann!"},
        Case{"{{ missing }}|{{ none }}|{{ true }}|{{ 1.0 }}|{{ [1, 'a'] }}", Json::object(),
             "|None|True|1.0|[1, 'a']"},
        Case{"{{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 2 ** 10 }} {{ 1 / 2 }}",
             Json::object(), "3 -4 1 2 1024 0.5"},
        Case{"{{ 'a' ~ 1 ~ none }} {{ 'ab' * 3 }} {{ [1] + [2] }}", Json::object(),
             "a1None ababab [1, 2]"},
        Case{"{{ 'x' if flag else 'y' }}{{ 'z' if not flag }}", {{"flag", false}}, "yz"},
        Case{"{{ a and b }} {{ a or b }} {{ not a }}", {{"a", 0}, {"b", 5}}, "0 5 True"},
        Case{"{{ 2 in [1, 2] }} {{ 'b' in 'abc' }} {{ 'k' in {'k': 1} }} {{ 3 not in [3] }}",
             Json::object(), "True True True False"},
        Case{"{{ s[0] }}{{ s[-1] }}{{ s[1:3] }}{{ s[::-1] }}{{ l[1:] }}",
             {{"s", "héllo"}, {"l", {1, 2, 3}}},
             "hoélolléh[2, 3]"},
        Case{"{{ d.a }}{{ d['b'] }}{{ d.missing }}{{ l.0 }}",
             {{"d", {{"a", 1}, {"b", 2}}}, {"l", {9}}},
             "129"},
        Case{
            "{% for x in l %}{{ loop.index }}{{ x }}{% if not loop.last %},{% endif %}{% endfor %}",
            {{"l", {"a", "b", "c"}}},
            "1a,2b,3c"},
        Case{"{% for x in l if x > 1 %}{{ loop.index0 }}/{{ loop.length }}:{{ x }} {% endfor %}",
             {{"l", {1, 2, 3}}},
             "0/2:2 1/2:3 "},
        Case{"{% for x in [] %}a{% else %}empty{% endfor %}", Json::object(), "empty"},
        Case{"{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}",
             {{"d", {{"a", 1}, {"b", 2}}}},
             "a=1;b=2;"},
        Case{"{% for x in range(5) %}{% if x == 3 %}{% break %}{% endif %}{% if x == 1 %}"
             "{% continue %}{% endif %}{{ x }}{% endfor %}",
             Json::object(), "02"},
        Case{"{% set x = 1 %}{% for i in [1, 2] %}{% set x = x + i %}{% endfor %}{{ x }}",
             Json::object(), "1"},
        Case{"{% set ns = namespace(total=0) %}{% for i in [1, 2] %}{% set ns.total = ns.total + i "
             "%}{% endfor %}{{ ns.total }}",
             Json::object(), "3"},
        Case{"{% set a, b = [1, 2] %}{{ b }}{{ a }}", Json::object(), "21"},
        Case{"{% set block %}in{{ 1 }}{% endset %}[{{ block }}]", Json::object(), "[in1]"},
        Case{"{% macro greet(name, punct='!') %}Hi {{ name }}{{ punct }}{% endmacro %}"
             "{{ greet('A') }} {{ greet('B', punct='?') }}",
             Json::object(), "Hi A! Hi B?"},
        Case{"{% if x is defined %}d{% endif %}{% if y is none %}n{% endif %}"
             "{% if 4 is divisibleby 2 %}2{% endif %}{% if 'a' is string %}s{% endif %}"
             "{% if 3 is odd %}o{% endif %}{% if y is not defined %}!{% endif %}",
             {{"x", 1}, {"y", nullptr}},
             "dn2so"},
        Case{"{{ '  hi  ' | trim }}|{{ 'Hi' | upper }}|{{ [3, 1, 2] | sort | join(',') }}|"
             "{{ l | length }}|{{ l | first }}|{{ l | last }}|{{ none | default('x') }}|"
             "{{ undefined_name | default('u') }}",
             {{"l", {4, 5}}},
             "hi|HI|1,2,3|2|4|5|None|u"},
        Case{"{{ msgs | selectattr('role', 'equalto', 'user') | map(attribute='text') | join(' ') "
             "}}|{{ msgs | rejectattr('role', 'eq', 'user') | list | length }}",
             {{"msgs",
               {{{"role", "user"}, {"text", "a"}},
                {{"role", "bot"}, {"text", "b"}},
                {{"role", "user"}, {"text", "c"}}}}},
             "a c|1"},
        Case{"{{ d | tojson }}|{{ '<a>' | e }}|{{ 'a\nb' | indent(2, first=true) }}",
             {{"d", {{"b", 1}, {"a", "<"}}}},
             "{\"a\": \"\\u003c\", \"b\": 1}|&lt;a&gt;|  a\n  b"},
        Case{"{{ 'a,b,,c'.split(',') }} {{ ' x '.strip() }} {{ 'abc'.startswith('ab') }} "
             "{{ 'Hello'.lower() }} {{ 'a-b'.replace('-', '+') }} {{ '-'.join(['x', 'y']) }} "
             "{{ 'ab'.endswith(('x', 'b')) }} {{ '{} {name}'.format(1, name='n') }}",
             Json::object(), "['a', 'b', '', 'c'] x True hello a+b x-y True 1 n"},
        Case{"{{ d.get('a') }} {{ d.get('z', 'zz') }} {{ d.keys() | list }} {{ d['items'] }}",
             {{"d", {{"a", 1}, {"items", 2}}}},
             "1 zz ['a', 'items'] 2"},
        Case{"{{ '%s-%03d' | format('a', 7) }} {{ '%.2f' % 1.5 }}", Json::object(), "a-007 1.50"},
        Case{"{% raw %}{{ not rendered }}{% endraw %}", Json::object(), "{{ not rendered }}"},
        Case{"{% filter upper %}abc{% endfilter %}", Json::object(), "ABC"},
        Case{"{# comment #}a{% generation %}b{% endgeneration %}", Json::object(), "ab"},
        Case{"{{ dict(a=1) }} {{ range(3) | list }} {{ range(5, 0, -2) | list }}", Json::object(),
             "{'a': 1} [0, 1, 2] [5, 3, 1]"}));

TEST(WhitespaceTest, ControlAndBlockOptions) {
  EXPECT_EQ(render("a  {%- if true -%}  b  {%- endif -%}  c"), "abc");
  // With default options the newline after a block tag stays in the output, while the single
  // newline ending the source is dropped: the text keeps the one before x and the one after it.
  EXPECT_EQ(render("{% if true %}\nx\n{% endif %}\n"), "\nx\n");

  EnvironmentOptions trim;
  trim.trim_blocks = true;
  trim.lstrip_blocks = true;
  // lstrip_blocks removes the two spaces before each tag and trim_blocks the newline after it, so
  // the tag lines vanish and each turn emits exactly one indented li line.
  EXPECT_EQ(render("<ul>\n  {% for i in [1, 2] %}\n  <li>{{ i }}</li>\n  {% endfor %}\n</ul>",
                   Json::object(), trim),
            "<ul>\n  <li>1</li>\n  <li>2</li>\n</ul>");
  // The plus sign switches lstrip_blocks off for this one tag, so the leading spaces survive
  // although the option is on.
  EXPECT_EQ(render("  {%+ if true %}x{% endif %}", Json::object(), trim), "  x");

  EnvironmentOptions keep;
  keep.keep_trailing_newline = true;
  EXPECT_EQ(render("a\n", Json::object(), keep), "a\n");
  EXPECT_EQ(render("a\n"), "a");

  EnvironmentOptions crlf;
  crlf.newline_sequence = "\r\n";
  // Both line endings in the source are rewritten to the configured one, so the bare newline gains
  // a carriage return and the existing pair is not doubled.
  EXPECT_EQ(render("a\nb\r\nc", Json::object(), crlf), "a\r\nb\r\nc");
}

// With a single brace as the variable delimiter, the longer block start must still win where both
// match. In the last expression the first brace opens the variable and the second a dict literal,
// whose closing brace must not end the expression; it yields 1.
TEST(DelimiterTest, SingleBracePlaceholdersLiveBesideBlocks) {
  EnvironmentOptions braces;
  braces.variable_start_string = "{";
  braces.variable_end_string = "}";
  Json vars = {{"query", "q"}, {"d", {{"k", "v"}}}};
  EXPECT_EQ(
      render("Q: {query} {% if query %}yes{% endif %} {d['k']} {{'a': 1}['a']}", vars, braces),
      "Q: q yes v 1");

  // Once the delimiters are replaced the default ones lose their meaning, so the trailing
  // double-brace text comes out unchanged.
  EnvironmentOptions custom;
  custom.block_start_string = "<%";
  custom.block_end_string = "%>";
  custom.variable_start_string = "${";
  custom.variable_end_string = "}";
  custom.comment_start_string = "<#";
  custom.comment_end_string = "#>";
  EXPECT_EQ(render("<% for x in [1, 2] %>${x}<# c #><% endfor %>{{ x }}", Json::object(), custom),
            "12{{ x }}");

  // One prefix begins with the other, so the longer must be tried first or the note would be read
  // as a statement. The comment takes the text up to the line end but leaves the space before it
  // and the newline, giving "1 " and "2 " on their own lines; statement lines leave nothing
  // behind.
  EnvironmentOptions lines;
  lines.line_statement_prefix = "#";
  lines.line_comment_prefix = "##";
  EXPECT_EQ(render("# for x in [1, 2]:\n{{ x }} ## note\n# endfor\n", Json::object(), lines),
            "1 \n2 \n");
}

// Options are validated in the constructor, before any template exists, and the failure is a
// ValueError of the core library. The first case makes the variable start equal to the default
// block start; the second uses a newline sequence that is no line ending.
TEST(EnvironmentTest, RejectsClashingOptions) {
  EnvironmentOptions same;
  same.variable_start_string = "{%";
  EXPECT_THROW(SandboxedEnvironment{same}, morv_core::ValueError);
  EnvironmentOptions newline;
  newline.newline_sequence = "x";
  EXPECT_THROW(SandboxedEnvironment{newline}, morv_core::ValueError);
}

TEST(EnvironmentTest, TablesAreReplaceableAndShared) {
  auto first = std::make_shared<SandboxedEnvironment>();
  auto second = std::make_shared<SandboxedEnvironment>();
  auto shared = std::make_shared<GlobalTable>();
  first->set_globals(shared);
  second->set_globals(shared);
  // Set after both environments received the table, and still seen by the second: they hold the
  // same table, not a snapshot of it.
  shared->set("greeting", Value("hi"));
  EXPECT_EQ(second->from_string("{{ greeting }}").render(), "hi");
  // set_globals replaces the built-in names instead of adding to them, so range is now undefined
  // and prints as empty text.
  EXPECT_EQ(first->from_string("{{ range }}").render(), "");

  // Works on a copy so that erasing the filter changes only the environment that is given the new
  // table; the second environment is checked below to still have it.
  auto filters = std::make_shared<FilterTable>(*first->filters());
  filters->erase("upper");
  first->set_filters(filters);
  // Unknown filters fail as the template is compiled, even in a dead branch;
  // parsing alone (to find undeclared names) does not look them up.
  EXPECT_THROW(first->from_string("{% if false %}{{ 'a' | upper }}{% endif %}"),
               TemplateAssertionError);
  EXPECT_NO_THROW(first->parse("{{ 'a' | upper }}"));
  EXPECT_EQ(second->from_string("{{ 'a' | upper }}").render(), "A");
  // The text after the prefix is an address that differs between runs, so only the fixed part is
  // searched for.
  EXPECT_NE(first->repr().find("<SandboxedEnvironment object at 0x"), std::string::npos);
}

TEST(EnvironmentTest, CallsFunctionsGivenAsVariables) {
  auto env = std::make_shared<SandboxedEnvironment>();
  NameTable<Value> vars;
  // The argument is looked up as position 0 or as the keyword message, with empty text as the
  // default. An exception thrown by the native function passes through render to the caller with
  // its message unchanged.
  vars.set("fail", Value::function("fail", [](const Arguments& args, CallContext&) -> Value {
             throw TemplateError(args.get(0, "message", Value("")).str());
           }));
  vars.set("n", Value(2));
  EXPECT_EQ(env->from_string("{{ n * 2 }}").render(vars), "4");
  try {
    env->from_string("{{ fail('bad role') }}").render(vars);
    FAIL();
  } catch (const TemplateError& error) {
    EXPECT_STREQ(error.what(), "bad role");
  }
}

TEST(EnvironmentTest, ReportsErrors) {
  struct ErrorCase {
    std::string source;
    const char* kind;
  };
  // Mixes errors found while compiling with errors that appear only when rendering; the helper
  // runs both steps, so one loop serves for all. The literal 1e400 is refused because it exceeds a
  // double's range, and setting d.x fails because d is a plain mapping, not a namespace.
  for (const auto& c : std::vector<ErrorCase>{
           {"{{ x", "TemplateSyntaxError"},
           {"{% for x in y %}", "TemplateSyntaxError"},
           {"{% endif %}", "TemplateSyntaxError"},
           {"{% include 'x' %}", "TemplateSyntaxError"},
           {"{% break %}", "TemplateSyntaxError"},
           {"{{ 'a' + 1 }}", "TypeError"},
           {"{{ -'a' }}", "TypeError"},
           {"{{ 1 in 3 }}", "TypeError"},
           {"{{ 1 // 0 }}", "ZeroDivisionError"},
           {"{{ 1.5 % 0 }}", "ZeroDivisionError"},
           {"{{ 'abc'.index('z') }}", "ValueError"},
           {"{{ '%d' % 'x' }}", "TypeError"},
           {"{{ '{}'.format() }}", "IndexError"},
           {"{{ '{x}'.format() }}", "KeyError"},
           {"{{ x is no_such_test }}", "TemplateAssertionError"},
           {"{{ '\\x4' }}", "TemplateSyntaxError"},
           {"{{ 1e400 }}", "TemplateSyntaxError"},
           {"{{ 123456789012345678901234567890 }}", "TemplateSyntaxError"},
           {"{{ missing.attr }}", "UndefinedError"},
           {"{{ missing + 1 }}", "UndefinedError"},
           {"{{ 1 / 0 }}", "ZeroDivisionError"},
           {"{{ x | no_such_filter }}", "TemplateAssertionError"},
           {"{% set a, b = [1] %}", "ValueError"},
           {"{% set d.x = 1 %}", "TemplateRuntimeError"},
       }) {
    try {
      render(c.source, {{"d", Json::object()}});
      // Records the failure without leaving the test, so the remaining sources still run.
      ADD_FAILURE() << c.source;
    } catch (const TemplateError& error) {
      // The catch takes the common base class, so the reported type name is what distinguishes the
      // cases. An exception outside that hierarchy escapes the loop and fails the whole test.
      EXPECT_STREQ(error.type_name(), c.kind) << c.source << ": " << error.what();
    }
  }
}

TEST(SandboxTest, RefusesUnderscoreAttributesAndBoundsWork) {
  EXPECT_THROW(render("{{ d.__class__ }}", {{"d", Json::object()}}), SecurityError);
  EXPECT_THROW(render("{{ d['_private'] }}", {{"d", Json::object()}}), SecurityError);
  EXPECT_THROW(render("{{ ''.__class__ }}"), SecurityError);
  // The same kind of underscore name is readable in a plain Environment, which shows that the
  // refusal belongs to the sandbox and not to the language.
  auto plain = std::make_shared<Environment>();
  EXPECT_EQ(plain->from_string("{{ d._x }}").render(Json{{"d", {{"_x", 1}}}}), "1");

  // The sandbox's own range bound, and sizes refused before anything of
  // them is allocated.
  EXPECT_EQ(render("{{ range(100000) | length }}"), "100000");
  // The bound is inclusive: 100000 items passed just above, and one more is refused.
  EXPECT_THROW(render("{{ range(100001) }}"), SecurityError);
  EXPECT_THROW(render("{{ 'x' * 100000000000 }}"), SecurityError);
  EXPECT_THROW(render("{{ [1] * 100000000000 }}"), SecurityError);
  // The size of the result decides, not the repeat count: zero bytes times any count is still
  // zero.
  EXPECT_EQ(render("{{ '' * 100000000000 }}"), "");

  // Each bound refuses the work that passes it, shown under small bounds.
  EnvironmentOptions small;
  small.limits = morv_test::small_jinja_limits();
  // Addition groups to the left, so each further term wraps the expression so far in one more
  // level. A hundred of them exceed 64 levels without a single parenthesis.
  std::string chain = "{{ 1";
  for (int i = 0; i < 100; ++i) {
    chain += " + 1";
  }
  struct Refused {
    std::string source;
    std::string message;
  };
  // Inputs are chosen to cross one bound each. The nested loops make 200 * 200 = 40000 turns
  // although each range is within 1000. Doubling 16 bytes reaches exactly 65536 on turn 12, which
  // is still allowed, and 131072 on turn 13. The loop of 100-byte pieces shows that output is
  // summed, since 1000 * 100 exceeds the text bound though no piece does. Repeating two items 501
  // times gives 1002, just over 1000.
  const std::vector<Refused> refused = {
      {"{{ range(1001) }}",
       "Range too big. The sandbox blocks ranges larger than MAX_RANGE (1000)."},
      {"{% for i in range(200) %}{% for j in range(200) %}{% endfor %}{% endfor %}",
       "the template loops more than 10000 times"},
      {"{% set ns = namespace(s='xxxxxxxxxxxxxxxx') %}{% for i in range(30) %}"
       "{% set ns.s = ns.s ~ ns.s %}{% endfor %}",
       "the template builds a text larger than 65536 bytes"},
      {"{% for i in range(1000) %}{{ 'x' * 100 }}{% endfor %}",
       "the template builds a text larger than 65536 bytes"},
      {"{{ [1, 2] * 501 }}", "the template builds a list longer than 1000 items"},
      {"{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}",
       "macro calls nest deeper than 16 levels"},
      {"{{ " + std::string(100, '(') + "1" + std::string(100, ')') + " }}",
       "the template nests deeper than 64 levels"},
      {chain + " }}", "the template nests deeper than 64 levels"},
  };
  for (const Refused& c : refused) {
    try {
      render(c.source, Json::object(), small);
      ADD_FAILURE() << c.source;
    } catch (const SecurityError& error) {
      EXPECT_EQ(error.what(), c.message) << c.source;
    }
  }
}

// Variable output is escaped by default here; the safe filter marks its value as finished markup,
// so only that one passes through unchanged.
TEST(SandboxTest, AutoescapeEscapesUnlessSafe) {
  EnvironmentOptions escaping;
  escaping.autoescape = true;
  EXPECT_EQ(render("{{ v }}|{{ v | safe }}", {{"v", "<b>"}}, escaping), "&lt;b&gt;|<b>");
}

TEST(UndeclaredTest, FindsNamesReadFromTheContext) {
  auto env = std::make_shared<SandboxedEnvironment>();
  // Only parses, so unknown filters and undefined values cannot interfere; the analysis walks the
  // syntax tree without rendering it.
  auto names = [&](const std::string& source) {
    return find_undeclared_variables(*env->parse(source));
  };
  EXPECT_EQ(names("{{ a }}{% set b = c %}{{ b }}"), (std::set<std::string>{"a", "c"}));
  // The loop target and the loop variable are bound by the for block and are not reported. In the
  // macro case below, parameters and the macro's own name are bound as well, but r counts because
  // a default value is an expression read from outside.
  EXPECT_EQ(names("{% for m in messages %}{{ m.role }}{{ loop.index }}{{ x }}{% endfor %}"),
            (std::set<std::string>{"messages", "x"}));
  EXPECT_EQ(names("{% macro f(p, q=r) %}{{ p }}{{ s }}{% endmacro %}{{ f(t) }}"),
            (std::set<std::string>{"r", "s", "t"}));
  // Names the environment supplies as globals are left out; only the argument n has to come from
  // the caller.
  EXPECT_EQ(names("{{ range(n) }}{{ namespace() }}"), (std::set<std::string>{"n"}));
  EXPECT_TRUE(names("").empty());
  EXPECT_THROW(names("{% if %}"), TemplateSyntaxError);
}

}  // namespace
}  // namespace platform::jinja
