// A template engine with Jinja syntax over JSON values.
//
//   auto env = std::make_shared<platform::jinja::SandboxedEnvironment>();
//   std::string text =
//       env->from_string("Hi {{ name | upper }}!").render(morv_core::Json{{"name", "ann"}});
//   auto ast = env->parse("{% set x = 1 %}{{ x + y }}");
//   platform::jinja::find_undeclared_variables(*ast);   // {"y"}
//
// The language: `{{ expr }}` output, `{% for %}` (with `loop`, `else`, an
// inline `if` filter, `break`/`continue`, `recursive`), `{% if/elif/else %}`,
// `{% set %}` (plain, tuple, namespace attribute and block form),
// `{% macro %}` with calls, `{% call %}` with `caller()`, `{% with %}`,
// `{% raw %}`, `{% filter %}`, `{% generation %}`, comments, whitespace
// control (`-`, `+`), filters, tests, Python-like operators (integers exact
// in 64 bits, a larger result refused), literals with Python's escapes,
// tuples, `*args`/`**kwargs` in calls, slices and the string, list and
// mapping methods chat templates call, with Unicode case mapping. Templates
// cannot include, extend or import other templates.
//
// Values are JSON data, C++ functions and attribute objects (value.hpp): a
// template never reaches a host object, whatever the environment. The
// sandboxed environment also refuses attributes whose names start with an
// underscore. Every environment bounds what one rendering may cost
// (`Limits`): the size of `range`, the number of loop iterations, the output
// and every text or list built on the way, the nesting of the parsed
// template and the depth of macro calls; going past one raises SecurityError.
//
// An environment's filters and globals are tables held by `shared_ptr`: they
// can be replaced, and one table can be shared by several environments, so a
// change to a shared table is seen by all of them. An environment is safe to
// use from several threads as long as nobody changes its tables meanwhile.
//
// Errors: TemplateSyntaxError from `parse` and `from_string` (and from
// `from_string` its kind TemplateAssertionError for an unknown filter or test); TemplateError kinds
// (errors.hpp) from `render`, with what Python raises (TypeError,
// ZeroDivisionError, ...) as TemplatePythonError; ValueError from the
// constructor for delimiters that clash or an unknown newline sequence.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/jinja/builtins.hpp"
#include "platform/jinja/errors.hpp"
#include "platform/jinja/value.hpp"

namespace platform::jinja {

struct Limits {
  // The most items `range` may produce (the sandbox's MAX_RANGE).
  std::size_t max_range = 100'000;
  // Loop iterations of one rendering, builtins that loop included.
  std::size_t max_loop_iterations = 1'000'000;
  // Bytes of output, and of any text built while rendering; items of any list.
  std::size_t max_output_bytes = 4 * 1024 * 1024;
  std::size_t max_list_items = 100'000;
  // Nesting of blocks and expressions in a parsed template.
  std::size_t max_nesting = 256;
  // Depth of macro calls (a macro may call itself).
  std::size_t max_call_depth = 64;
};

struct EnvironmentOptions {
  std::string block_start_string = "{%";
  std::string block_end_string = "%}";
  std::string variable_start_string = "{{";
  std::string variable_end_string = "}}";
  std::string comment_start_string = "{#";
  std::string comment_end_string = "#}";
  std::optional<std::string> line_statement_prefix;
  std::optional<std::string> line_comment_prefix;
  bool trim_blocks = false;
  bool lstrip_blocks = false;
  // One of "\n", "\r\n", "\r": every line break of the template's text is
  // written as this.
  std::string newline_sequence = "\n";
  bool keep_trailing_newline = false;
  bool autoescape = false;
  // Accepted for compatibility; rendering is the same either way.
  bool optimized = true;
  bool enable_async = false;
  Limits limits;
};

// A parsed template. Opaque: get one from `Environment::parse`.
class TemplateAst;

class Environment;

class Template {
 public:
  // Renders with `variables` (a JSON object, or null for none).
  std::string render(const morv_core::Json& variables = morv_core::Json::object()) const;
  // Renders with values that may be functions or objects too.
  std::string render(const NameTable<Value>& variables) const;

 private:
  friend class Environment;
  Template(std::shared_ptr<const Environment> environment, std::shared_ptr<const TemplateAst> ast);

  std::shared_ptr<const Environment> environment_;
  std::shared_ptr<const TemplateAst> ast_;
};

class Environment : public std::enable_shared_from_this<Environment> {
 public:
  explicit Environment(EnvironmentOptions options = {});
  virtual ~Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  const EnvironmentOptions& options() const noexcept { return options_; }

  const std::shared_ptr<FilterTable>& filters() const noexcept { return filters_; }
  void set_filters(std::shared_ptr<FilterTable> filters) { filters_ = std::move(filters); }
  const std::shared_ptr<GlobalTable>& globals() const noexcept { return globals_; }
  void set_globals(std::shared_ptr<GlobalTable> globals) { globals_ = std::move(globals); }

  // Parses without rendering. TemplateSyntaxError.
  std::shared_ptr<const TemplateAst> parse(std::string_view source) const;
  // Parses, ready to render; the environment must be held by a shared_ptr.
  Template from_string(std::string_view source) const;

  // Whether a template may read attribute `name` of `value`.
  virtual bool is_safe_attribute(const Value& value, std::string_view name) const;
  // "SandboxedEnvironment", ...
  virtual std::string class_name() const { return "Environment"; }
  // "<SandboxedEnvironment object at 0x...>".
  std::string repr() const;

 private:
  EnvironmentOptions options_;
  std::shared_ptr<FilterTable> filters_;
  std::shared_ptr<GlobalTable> globals_;
};

// The environment for templates from outside: attributes whose names start
// with an underscore are refused.
class SandboxedEnvironment : public Environment {
 public:
  using Environment::Environment;
  bool is_safe_attribute(const Value& value, std::string_view name) const override;
  std::string class_name() const override { return "SandboxedEnvironment"; }
};

// The names a template reads from its render context without assigning them
// itself, leaving out the global names of the environment that parsed it.
std::set<std::string> find_undeclared_variables(const TemplateAst& ast);

}  // namespace platform::jinja
