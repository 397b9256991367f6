/*
 * Turns template source into something that can be rendered, and holds the settings and tables
 * this needs. The source goes through `tokenize` and `parse_tokens` into a TemplateAst,
 * `from_string` then checks its filter and test names, and the resulting Template hands the tree
 * to `render_ast` with the caller's variables. A Template shares ownership of its environment and
 * tree, so it can outlive the caller's own pointers to them. Options are checked once, at
 * construction, and have no setter afterwards.
 */
#include "platform/jinja/environment.hpp"

#include <cstdio>

#include "morv_core/errors.hpp"
#include "platform/jinja/internal/ast.hpp"
#include "platform/jinja/internal/lexer.hpp"
#include "platform/jinja/internal/parser.hpp"
#include "platform/jinja/internal/renderer.hpp"

namespace platform::jinja {
namespace {

// The lexer looks for these strings with `find`, and an empty one would match at every position.
// Equal start strings would leave the kind of a tag undecided, but one may be a prefix of another,
// such as `<%` and `<%#`, because the lexer takes the longer match.
void check_options(const EnvironmentOptions& options) {
  const std::string* starts[] = {&options.block_start_string, &options.variable_start_string,
                                 &options.comment_start_string};
  for (const std::string* start : starts) {
    if (start->empty()) {
      throw morv_core::ValueError("start strings must not be empty");
    }
  }
  if (options.block_start_string == options.variable_start_string ||
      options.block_start_string == options.comment_start_string ||
      options.variable_start_string == options.comment_start_string) {
    throw morv_core::ValueError("block, variable and comment start strings must be different.");
  }
  if (options.block_end_string.empty() || options.variable_end_string.empty() ||
      options.comment_end_string.empty()) {
    throw morv_core::ValueError("end strings must not be empty");
  }
  const std::string& newline = options.newline_sequence;
  if (newline != "\n" && newline != "\r\n" && newline != "\r") {
    throw morv_core::ValueError("newline_sequence must be one of '\\n', '\\r\\n', or '\\r'.");
  }
  for (const auto& prefix : {options.line_statement_prefix, options.line_comment_prefix}) {
    if (prefix && prefix->empty()) {
      throw morv_core::ValueError("line prefixes must not be empty");
    }
  }
}

}  // namespace

Template::Template(std::shared_ptr<const Environment> environment,
                   std::shared_ptr<const TemplateAst> ast)
    : environment_(std::move(environment)), ast_(std::move(ast)) {}

// Null counts as no variables; a list, string or number is refused.
std::string Template::render(const morv_core::Json& variables) const {
  NameTable<Value> table;
  if (variables.is_object()) {
    for (const auto& item : variables.items()) {
      table.set(item.key(), Value(item.value()));
    }
  } else if (!variables.is_null()) {
    throw TemplateRuntimeError("template variables must be a mapping");
  }
  return render(table);
}

std::string Template::render(const NameTable<Value>& variables) const {
  return render_ast(*environment_, *ast_, variables);
}

Environment::Environment(EnvironmentOptions options)
    : options_(std::move(options)),
      filters_(std::make_shared<FilterTable>(builtin_filters())),
      globals_(std::make_shared<GlobalTable>(builtin_globals())) {
  // The argument has been moved from by now, so the member is checked.
  check_options(options_);
}

std::shared_ptr<const TemplateAst> Environment::parse(std::string_view source) const {
  auto ast = std::make_shared<TemplateAst>();
  ast->body = parse_tokens(tokenize(source, options_), options_.limits.max_nesting);
  // Only the names are copied, so a later change to the globals does not alter what this tree
  // counts as global.
  for (const std::string& name : globals_->names()) {
    ast->global_names.insert(name);
  }
  return ast;
}

Template Environment::from_string(std::string_view source) const {
  auto ast = parse(source);
  // Compiling, unlike parsing, needs every filter and test to exist.
  check_names(ast->body, *filters_);
  // Throws std::bad_weak_ptr when no shared_ptr owns the environment, for instance one built on
  // the stack.
  return Template(shared_from_this(), std::move(ast));
}

bool Environment::is_safe_attribute(const Value&, std::string_view) const {
  return true;
}

std::string Environment::repr() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + class_name() + " object at " + address + ">";
}

// Looks at the name alone, so `_x` is refused on every kind of value.
bool SandboxedEnvironment::is_safe_attribute(const Value&, std::string_view name) const {
  return !name.starts_with('_');
}

std::set<std::string> find_undeclared_variables(const TemplateAst& ast) {
  return undeclared_names(ast);
}

}  // namespace platform::jinja
