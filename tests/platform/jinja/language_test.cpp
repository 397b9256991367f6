// Template -> output pairs as the template language documents them, for the
// corners real chat templates reach: whitespace control, exact integers,
// Unicode case, undefined values, string escapes, tuples, string methods.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/jinja/environment.hpp"
#include "tests/support/jinja_limits.hpp"

namespace platform::jinja {
namespace {

using morv_core::Json;

// The variables come last and have a default, unlike a field order with variables in the middle,
// so cases that need none can leave them out.
struct Case {
  std::string source;
  std::string expected;
  Json variables = Json::object();
};

std::string render(const std::string& source, const Json& variables) {
  auto env = std::make_shared<SandboxedEnvironment>();
  return env->from_string(source).render(variables);
}

// Catches template errors per case, so one template that raises is reported with its source and
// error type while the rest of the table still runs.
void expect_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(render(c.source, c.variables), c.expected) << c.source;
    } catch (const TemplateError& error) {
      ADD_FAILURE() << c.source << " raised " << error.type_name() << ": " << error.what();
    }
  }
}

TEST(TemplateLanguageTest, WhitespaceControl) {
  // A minus sign strips whitespace, newlines included, only on its own side of the tag. In the
  // first case the two spaces before the variable stay and everything between it and b goes,
  // giving "a  1b". The raw tags and comments obey the same rule.
  expect_all({
      {"a  {{ x -}}  \n b", "a  1b", {{"x", 1}}},
      {"a  {{- x }}  b", "a1  b", {{"x", 1}}},
      {"a {%- if true -%} b {%- endif -%} c", "abc"},
      {"{% raw -%}  \n {{ x }} {%- endraw %}", "{{ x }}"},
      {"{% raw %} {{ y }} {% endraw -%}  \n z", " {{ y }} z"},
      {"{#- note -#}  x", "x"},
  });
}

TEST(TemplateLanguageTest, IntegersAreExactInSixtyFourBits) {
  // The accepted range runs from -(2 ** 63) up to 2 ** 64 - 1, so it joins the signed and unsigned
  // 64-bit ranges. Comparing 9007199254740993 with its neighbour must not pass through a double,
  // which cannot tell the two apart. A negative exponent or a single slash gives a float, and
  // float overflow or underflow ends in inf or 0.0 instead of an error.
  expect_all({
      {"{{ (-1) ** 3 }} {{ (-2) ** 3 }} {{ 0 ** 0 }} {{ 1 ** 100 }} {{ (-1) ** 100 }}",
       "-1 -8 1 1 1"},
      {"{{ 12345678901234567890 + 1 }}", "12345678901234567891"},
      {"{{ 2 ** 63 }} {{ 18446744073709551614 + 1 }} {{ -(2 ** 63) }} {{ (-2) ** 63 }}",
       "9223372036854775808 18446744073709551615 -9223372036854775808 -9223372036854775808"},
      {"{{ 18446744073709551615 // 3 }} {{ 18446744073709551615 % 10 }}", "6148914691236517205 5"},
      {"{{ 9007199254740993 == 9007199254740992 }} {{ 18446744073709551615 > 2 ** 63 }}",
       "False True"},
      {"{{ 0x1F }} {{ 0o17 }} {{ 0b101 }} {{ 1_000 }}", "31 15 5 1000"},
      {"{{ 2 ** -1 }} {{ 7 / 2 }} {{ -7 // 2 }} {{ 1e-400 }}", "0.5 3.5 -4 0.0"},
      {"{{ (-9223372036854775807 - 1)|abs }} {{ 1e19|int }} {{ -2.7|int }} {{ 1e308 * 10 }}",
       "9223372036854775808 10000000000000000000 -2 inf"},
  });
}

TEST(TemplateLanguageTest, IntegersPastSixtyFourBitsAreRefused) {
  auto env = std::make_shared<SandboxedEnvironment>();
  // The sources step just outside the range: 2 ** 64 is one above the top, -(2 ** 63) - 1 is one
  // below the bottom, and 4294967296 squared is 2 ** 64 again. The result must be refused, not
  // wrapped or turned into a float.
  for (const char* source :
       {"{{ 2 ** 64 }}", "{{ 10 ** (10 ** 10) }}", "{{ 18446744073709551615 + 1 }}",
        "{{ -(2 ** 63) - 1 }}", "{{ 4294967296 * 4294967296 }}"}) {
    EXPECT_THROW(env->from_string(source).render(), SecurityError) << source;
  }
  // An index too large for a list, as a number or in an attribute path, is
  // the template's error, whatever the filter.
  for (const char* source :
       {"{{ (1e308 * 10)|int }}", "{{ [[1]]|map(attribute='99999999999999999999')|list }}",
        "{{ [[1]]|map(attribute='9223372036854775808')|list }}",
        "{{ [[1], [2]]|sort(attribute='0.184467440737095516150')|list }}",
        "{{ [[1], [2]]|groupby('99999999999999999999')|list }}"}) {
    try {
      env->from_string(source).render();
      ADD_FAILURE() << source;
    } catch (const TemplateRuntimeError& error) {
      // Converting infinity to an integer reports the same type name. The path 9223372036854775808
      // is 2 ** 63, the first value past a signed 64-bit index, and in the dotted path it is the
      // second part that is too large.
      EXPECT_STREQ(error.type_name(), "OverflowError") << source;
    }
  }
  // One that fits stays an index; a mapping's digit key is looked up as ever.
  EXPECT_EQ(env->from_string("{{ [[1, 2]]|map(attribute='1')|list }}").render(), "[2]");
}

TEST(TemplateLanguageTest, UnicodeCase) {
  // Case mapping can change the length of a text: ß becomes SS, and lowering İ gives two code
  // points, which is why its length is 2. A sigma at the end of a word takes its final form, and ǆ
  // capitalizes to the title-case ǅ, not to the full capital. The title filter and the title
  // method differ on purpose: the filter leaves the letter after an apostrophe alone, the method
  // raises it.
  expect_all({
      {"{{ 'éa b'|title }}|{{ 'éa b'.title() }}", "Éa B|Éa B"},
      {"{{ 'straße'|upper }}|{{ 'ÀÉÎ'|lower }}|{{ 'ΟΔΟΣ ΟΔΟΣ'|lower }}", "STRASSE|àéî|οδος οδος"},
      {"{{ 'émile zola'|capitalize }}|{{ 'ǆemal'.capitalize() }}", "Émile zola|ǅemal"},
      {"{{ \"they're bill's-friend (ok)\"|title }}|{{ \"they're\".title() }}",
       "They're Bill's-Friend (Ok)|They'Re"},
      {"{{ 'Straße'.casefold() }}|{{ 'aBç'.swapcase() }}|{{ 'ß'.swapcase() }}", "strasse|AbÇ|SS"},
      {"{{ 'été'.isupper() }}{{ 'ÉTÉ'.isupper() }}{{ 'été' is lower }}{{ 'été1'.isalpha() }}",
       "FalseTrueTrueFalse"},
      {"{{ 'İ'|lower|length }}", "2"},
  });
}

TEST(TemplateLanguageTest, UndefinedValues) {
  // An undefined value acts as an empty sequence: membership is false, length is 0 and a for loop
  // takes its else branch. Chat templates use this to test optional variables without checking
  // first that they were passed.
  expect_all({
      {"{{ 'a' in missing }}|{{ missing is iterable }}|{{ missing is sequence }}",
       "False|True|True"},
      {"{{ missing|length }}|{{ missing|list }}|{{ missing|join(',') }}|{{ missing|items|list }}",
       "0|[]||[]"},
      {"{% if 'citations' in controls %}c{% else %}none{% endif %}", "none"},
      {"{% for x in missing %}{{ x }}{% else %}empty{% endfor %}", "empty"},
  });
  auto env = std::make_shared<SandboxedEnvironment>();
  // Not each filter accepts an undefined value: sorting a mapping and writing JSON raise instead
  // of yielding something empty.
  EXPECT_THROW(env->from_string("{{ missing|dictsort }}").render(), UndefinedError);
  EXPECT_THROW(env->from_string("{{ missing|tojson }}").render(), TemplateRuntimeError);
}

// The type-name helper of tool-calling chat templates: an array whose items
// have no type prints `list[Union[]]`, as the language's undefined iterates.
TEST(TemplateLanguageTest, ToolTemplateTypeNames) {
  // In the first call, schema|items yields the pairs of the schema, and that sequence has no type
  // attribute. The lookup in basic is then undefined, the comparison with 'array' is false, and
  // undefined counts as iterable, so the loop runs zero times between "Union[" and "]". In the
  // second call the type is a list; using it as a key must give undefined, not an error, so that
  // the Union branch is reached and prints str,int.
  const std::string source =
      "{%- macro py_type(schema) %}"
      "{%- set basic = {'string': 'str', 'integer': 'int'} %}"
      "{%- if basic[schema.type] is defined %}{{- basic[schema.type] }}"
      "{%- elif schema.type == 'array' %}{{- 'list[' + py_type(schema|items) + ']' }}"
      "{%- elif schema.type is iterable %}{{- 'Union[' }}"
      "{%- for t in schema.type %}{{- py_type({'type': t}) }}{% if not loop.last %},{% endif %}"
      "{%- endfor %}{{- ']' }}"
      "{%- else %}{{- 'Any' }}{%- endif %}"
      "{%- endmacro %}"
      "{{ py_type({'type': 'array', 'items': {}}) }} {{ py_type({'type': ['string', 'integer']}) "
      "}}";
  EXPECT_EQ(render(source, Json::object()), "list[Union[]] Union[str,int]");
}

TEST(TemplateLanguageTest, StringLiteralEscapes) {
  // Raw C++ strings hand the backslashes to the template's own lexer, which is what is under test.
  // Octal 101 is A and \0 is one NUL character, so that pair has length 2. An unknown escape such
  // as \q keeps its backslash.
  expect_all({
      {R"({{ '\u00e9\x41\U0001F600' }})", "éA😀"},
      {R"({{ 'a\tb\\n\'q\"' }})", "a\tb\\n'q\""},
      {R"({{ '\101\0'|length }}{{ '\101' }})", "2A"},
      {R"({{ '\q' }})", "\\q"},
      {R"({{ "line\nnext" }})", "line\nnext"},
  });
}

TEST(TemplateLanguageTest, TuplesPrintAsTuples) {
  // Pairs from items, extra macro arguments and partition results must stay tuples, since they
  // print with parentheses, and a single element keeps its comma. The percent operator spreads a
  // tuple over the placeholders but formats a list as one value. Mapping keys keep their type: 1
  // is found and '1' is not, and only tojson turns the number into a string key.
  expect_all({
      {"{{ (1, 2) }} {{ (1,) }} {{ () }} {{ [(1, 2)] }} {{ [(1, 2)][0] }}",
       "(1, 2) (1,) () [(1, 2)] (1, 2)"},
      {"{{ d.items()|list }} {{ d|items|list }}", "[('a', 1)] [('a', 1)]", {{"d", {{"a", 1}}}}},
      {"{% for p in d.items() %}{{ p }}{% endfor %}", "('a', 1)", {{"d", {{"a", 1}}}}},
      {"{{ 'a=b=c'.partition('=') }} {{ 'a=b=c'.rpartition('=') }}",
       "('a', '=', 'b=c') ('a=b', '=', 'c')"},
      {"{% macro m() %}{{ varargs }}{% endmacro %}{{ m(1, 'x') }}", "(1, 'x')"},
      {"{{ '%s-%s' % ('a', 'b') }} {{ '%s' % [1, 2] }}", "a-b [1, 2]"},
      {"{{ {1: 2} }} {{ {true: 'y', none: 0, 1.5: 'f'} }} {{ {'a': 1} }}",
       "{1: 2} {True: 'y', None: 0, 1.5: 'f'} {'a': 1}"},
      {"{{ {1: 'a', 'b': 2}[1] }} {{ 1 in {1: 2} }} {{ '1' in {1: 2} }} {{ {1: 2}[2] is defined }}",
       "a True False False"},
      {"{% for k, v in {1: 'a'}.items() %}{{ k + 1 }}{{ v }}{% endfor %} {{ {1: 2}|items|list }} "
       "{{ {1: 2}|tojson }} {{ {1: 2}|length }}",
       "2a [(1, 2)] {\"1\": 2} 1"},
  });
}

TEST(TemplateLanguageTest, StringMethods) {
  // Splitting on None treats a run of whitespace as one separator and drops the outer run on the
  // side it starts from, so the leading space survives a single rsplit. When centring leaves an
  // odd number of fill characters, the extra one goes left for an odd width ("**ab*" at 5) and
  // right for an even one (" x  " at 4). Stripping and splitting know Unicode spaces, while one
  // inside the text is kept. zfill puts its zeros after the sign.
  expect_all({
      {"{{ 'a,b,c'.rsplit(',', 1) }} {{ ' a b  c '.rsplit(None, 1) }}",
       "['a,b', 'c'] [' a b', 'c']"},
      {"{{ 'abcabc'.index('c') }} {{ 'abcabc'.rindex('c') }} {{ 'abc'.rfind('z') }}", "2 5 -1"},
      {"[{{ '42'.zfill(5) }}][{{ '-42'.zfill(5) }}][{{ 'ab'.center(5, '*') }}]"
       "[{{ 'ab'.ljust(4) }}][{{ 'ab'.rjust(4, '.') }}][{{ 'abc'.center(2) }}]",
       "[00042][-0042][**ab*][ab  ][..ab][abc]"},
      {"{{ 'x'.center(4) }}|", " x  |"},
      {"[{{ '\u3000 a\u00a0b \n'.strip() }}][{{ 'éaé'.strip('é') }}][{{ 'a\u2003b c'.split() }}]"
       "[{{ ' a b '.rsplit(None, 1) }}][{{ 'xxaxx'.lstrip('x') }}]",
       "[a\u00a0b][a][['a', 'b', 'c']][[' a', 'b']][axx]"},
      {"{{ '{:>5}|{:<4}|{:^5}'.format('a', 1, 'b') }}", "    a|1   |  b  "},
  });
}

TEST(TemplateLanguageTest, StatementsAndCalls) {
  // Values in a with header are read from the scope outside it, so b = a sees 5 neither as 1 nor
  // as undefined, and names set inside are gone after endwith. In the recursive loop each call to
  // loop renders the children in place before the parent prints its depth, so d closes with 3,
  // then c with 2, then a with 1. Arguments that match no parameter gather in kwargs, and
  // loop.changed is true only when the value differs from the previous turn's.
  expect_all({
      {"{% with a = 1, b = x %}{{ a }}{{ b }}{% set c = 3 %}{{ c }}{% endwith %}[{{ a }}{{ c }}]",
       "123[]",
       {{"x", 2}}},
      {"{% set a = 5 %}{% with a = 1, b = a %}{{ a }}{{ b }}{% endwith %}", "15"},
      {"{% macro box(title) %}[{{ title }}:{{ caller() }}]{% endmacro %}"
       "{% call box('t') %}inside{% endcall %}",
       "[t:inside]"},
      {"{% macro rows(items) %}{% for i in items %}{{ caller(i, loop.index) }}{% endfor %}"
       "{% endmacro %}{% call(item, n) rows(['a', 'b']) %}{{ n }}={{ item }};{% endcall %}",
       "1=a;2=b;"},
      {"{% macro f(a, b=2) %}{{ a }}-{{ b }}-{{ kwargs }}{% endmacro %}"
       "{{ f(*[1, 3]) }} {{ f(**{'a': 4, 'z': 5}) }} {{ f(6, **{'b': 7}) }}",
       "1-3-{} 4-2-{'z': 5} 6-7-{}"},
      {"{{ '%s+%s'|format(*['a', 'b']) }} {{ range(*[1, 4])|list }}", "a+b [1, 2, 3]"},
      {"{% for x in tree recursive %}<{{ x.n }}{% if x.kids %}{{ loop(x.kids) }}{% endif %}"
       "@{{ loop.depth }}>{% endfor %}",
       "<a<b@2><c<d@3>@2>@1>",
       {{"tree",
         {{{"n", "a"}, {"kids", {{{"n", "b"}}, {{"n", "c"}, {"kids", {{{"n", "d"}}}}}}}}}}}},
      {"{% for x in [1, 1, 2, 3, 3] %}{% if loop.changed(x) %}{{ x }}{% endif %}{% endfor %}",
       "123"},
  });
}

TEST(TemplateLanguageTest, UndeclaredNamesOfTheNewBlocks) {
  auto env = std::make_shared<SandboxedEnvironment>();
  auto names = [&](const std::string& source) {
    return find_undeclared_variables(*env->parse(source));
  };
  // The name a is bound only inside the with block, so the read after endwith makes it undeclared
  // even though the same name was set earlier.
  EXPECT_EQ(names("{% with a = b %}{{ a }}{{ c }}{% endwith %}{{ a }}"),
            (std::set<std::string>{"a", "b", "c"}));
  // The parameters of a call block are bound in its body, while the called macro and the starred
  // arguments are ordinary reads. caller, checked next, is supplied by the call and is not
  // reported.
  EXPECT_EQ(names("{% call(row) table(rows, *extra, **opts) %}{{ row }}{{ v }}{% endcall %}"),
            (std::set<std::string>{"table", "rows", "extra", "opts", "v"}));
  EXPECT_EQ(names("{% macro m() %}{{ caller() }}{% endmacro %}{{ m() }}"), std::set<std::string>{});
}

TEST(TemplateLanguageTest, MoreFilters) {
  // slice gives the leftover items to the first columns: five items in two make 3 and 2. With a
  // fill value the shorter columns are topped up, so four items in three give [1, 2], [3, 0], [4,
  // 0]. groupby sorts by the attribute and ignores case, which joins Rome and rome under the first
  // spelling met; a group can be read by attribute or unpacked as a pair. striptags also drops
  // comments, decodes entities and collapses whitespace.
  expect_all({
      {"{{ [1, 2, 3, 4, 5]|slice(2)|list }} {{ [1, 2, 3, 4]|slice(3, 0)|list }}",
       "[[1, 2, 3], [4, 5]] [[1, 2], [3, 0], [4, 0]]"},
      {"{% for g in people|groupby('city') %}{{ g.grouper }}:{{ "
       "g.list|map(attribute='n')|join(',') }}"
       " {% endfor %}",
       "Oslo:b Rome:a,c ",
       {{"people",
         {{{"n", "a"}, {"city", "Rome"}},
          {{"n", "b"}, {"city", "Oslo"}},
          {{"n", "c"}, {"city", "rome"}}}}}},
      {"{% for g in people|groupby('city')|list %}{{ g.grouper }}{% endfor %}",
       "OsloRome",
       {{"people", {{{"n", "a"}, {"city", "Rome"}}, {{"n", "b"}, {"city", "Oslo"}}}}}},
      {"{% for city, items in people|groupby('city') %}{{ city }}={{ items|length }};{% endfor %}",
       "Oslo=1;Rome=1;",
       {{"people", {{{"n", "a"}, {"city", "Rome"}}, {{"n", "b"}, {"city", "Oslo"}}}}}},
      {"{{ '<p>a &amp; <b>b</b>\n  c</p><!-- x -->'|striptags }}", "a & b c"},
  });
}

TEST(TemplateLanguageTest, LoadingOtherTemplatesStaysRefused) {
  auto env = std::make_shared<SandboxedEnvironment>();
  for (const char* source : {"{% include 'x' %}", "{% extends 'x' %}", "{% import 'x' as y %}",
                             "{% from 'x' import y %}"}) {
    // The refusal comes from parsing alone, so such a template fails before anything is rendered.
    EXPECT_THROW(env->parse(source), TemplateSyntaxError) << source;
  }
}

TEST(TemplateLanguageTest, FunctionsOfAnEndedBlockCannotRun) {
  auto env = std::make_shared<SandboxedEnvironment>();
  // The namespace outlives the call block, so it still holds caller after endcall. Calling it then
  // must raise a template error, because the block whose body it would run has ended.
  EXPECT_THROW(env->from_string("{% set ns = namespace() %}"
                                "{% macro keep() %}{% set ns.c = caller %}{% endmacro %}"
                                "{% call keep() %}x{% endcall %}{{ ns.c() }}")
                   .render(),
               TemplateRuntimeError);
}

TEST(TemplateLanguageTest, CallerCallingItselfIsBounded) {
  auto env = std::make_shared<SandboxedEnvironment>();
  // Here the stored caller is used while its block is still running, so the call is valid, but the
  // body calls itself with no end. The nesting has to stop at a bound with a SecurityError before
  // the native stack runs out.
  EXPECT_THROW(
      env->from_string("{% set ns = namespace() %}"
                       "{% macro keep() %}{% set ns.c = caller %}{{ caller() }}{% endmacro %}"
                       "{% call keep() %}{{ ns.c() }}{% endcall %}")
          .render(),
      SecurityError);
}

TEST(TemplateLanguageTest, SizeLimitsAreCheckedBeforeAllocating) {
  auto env = std::make_shared<SandboxedEnvironment>();
  // The refusal has to weigh the size of the result, not just each argument. Indenting three lines
  // by 2000000 pads the second and third, about 4 MB in all, and the list repeats a text of a
  // million characters 100 times.
  for (const char* source : {
           "{{ 'x'|indent(10000000000000) }}",
           "{{ 'a\nb\nc'|indent(2000000) }}",
           "{{ ['x' * 1000000] * 100 }}",
           "{{ [[1, [2, [3]]]]|tojson(indent=100000000000) }}",
           "{{ 'ab'.center(10000000000000) }}",
           "{{ 'ab'.zfill(10000000000000) }}",
           "{{ '%99999999999s' % 'x' }}",
       }) {
    EXPECT_THROW(env->from_string(source).render(), SecurityError) << source;
  }
  // Values that double or deepen on every turn of a loop are stopped at the
  // limits, long before their copies take the machine's memory or time;
  // small limits show it with copies a sanitizer's build makes quickly too.
  EnvironmentOptions small;
  small.limits = morv_test::small_jinja_limits();
  auto bounded = std::make_shared<SandboxedEnvironment>(small);
  // The first template adds one level of nesting per turn; the next two refer to the previous
  // value twice, so 60 turns would stand for 2 ** 60 leaves. The last doubles the length of a flat
  // list, which reaches 1024 items after ten turns.
  for (const char* source : {
           "{% set ns = namespace(x=[]) %}{% for i in range(1000) %}{% set ns.x = [ns.x] %}"
           "{% endfor %}",
           "{% set ns = namespace(x=[1]) %}{% for i in range(60) %}{% set ns.x = [ns.x, ns.x] %}"
           "{% endfor %}",
           "{% set ns = namespace(x=[1]) %}{% for i in range(60) %}"
           "{% set ns.x = dict(a=ns.x, b=ns.x) %}{% endfor %}",
           "{% set ns = namespace(x=[1]) %}{% for i in range(60) %}{% set ns.x = ns.x + ns.x %}"
           "{% endfor %}",
       }) {
    EXPECT_THROW(bounded->from_string(source).render(), SecurityError) << source;
  }
  // An ordinary indent still works under the default limits, so the check refuses size and not the
  // option itself.
  EXPECT_EQ(env->from_string("{{ [1, [2]]|tojson(indent=2) }}").render(),
            "[\n  1,\n  [\n    2\n  ]\n]");
}

}  // namespace
}  // namespace platform::jinja
