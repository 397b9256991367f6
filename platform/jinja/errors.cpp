/*
 * Puts the template line into a syntax error's text.
 */
#include "platform/jinja/errors.hpp"

namespace platform::jinja {

TemplateSyntaxError::TemplateSyntaxError(const std::string& message, std::size_t line)
    : TemplateError(message + " (line " + std::to_string(line) + ")"), line_(line) {}

}  // namespace platform::jinja
