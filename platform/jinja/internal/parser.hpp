// Builds the parsed form of a template from its tokens. Not part of the
// engine's interface.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/jinja/internal/ast.hpp"
#include "platform/jinja/internal/lexer.hpp"

namespace platform::jinja {

// TemplateSyntaxError for malformed templates; SecurityError when blocks or
// expressions nest deeper than `max_nesting`.
Body parse_tokens(const std::vector<Token>& tokens, std::size_t max_nesting);

}  // namespace platform::jinja
