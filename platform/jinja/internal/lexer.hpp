// Splits template text into tokens, applying the environment's delimiters
// and whitespace rules. Not part of the engine's interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jinja/environment.hpp"

namespace platform::jinja {

struct Token {
  enum class Type {
    kText,
    kVariableBegin,
    kVariableEnd,
    kBlockBegin,
    kBlockEnd,
    kName,
    kInteger,
    kFloat,
    kString,
    kOperator,
    kEnd
  };
  Type type;
  std::string value;
  std::size_t line;
};

// TemplateSyntaxError for an unclosed tag, comment or string, or a stray
// character.
std::vector<Token> tokenize(std::string_view source, const EnvironmentOptions& options);

}  // namespace platform::jinja
