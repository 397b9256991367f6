// Runs a parsed template against its variables. Not part of the engine's
// interface.
#pragma once

#include <string>

#include "platform/jinja/environment.hpp"
#include "platform/jinja/internal/ast.hpp"

namespace platform::jinja {

std::string render_ast(const Environment& environment, const TemplateAst& ast,
                       const NameTable<Value>& variables);

// Names that `ast` reads before, or without, assigning them.
std::set<std::string> undeclared_names(const TemplateAst& ast);

}  // namespace platform::jinja
