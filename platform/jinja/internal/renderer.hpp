// Runs a parsed template against its variables. Not part of the engine's
// interface.
#pragma once

#include <string>

#include "platform/jinja/environment.hpp"
#include "platform/jinja/internal/ast.hpp"

namespace platform::jinja {

std::string render_ast(const Environment& environment, const TemplateAst& ast,
                       const NameTable<Value>& variables);

// TemplateAssertionError for a filter or test that neither `filters` nor the
// builtin tests know, as the template is compiled.
void check_names(const Body& body, const FilterTable& filters);

// Names that `ast` reads before, or without, assigning them.
std::set<std::string> undeclared_names(const TemplateAst& ast);

}  // namespace platform::jinja
