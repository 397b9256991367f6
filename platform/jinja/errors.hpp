// Failures of the template engine.
//
// Every failure a template can cause is a `TemplateError`: a syntax error
// while parsing, an undefined value used where a value is needed, an
// operation the sandbox refuses, a limit exceeded, or an error the template
// raises itself. Callers that wrap engine failures catch `TemplateError`;
// the kinds below let tests and callers tell them apart.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "morv_core/errors.hpp"

namespace platform::jinja {

class TemplateError : public std::runtime_error, public morv_core::PyException {
 public:
  explicit TemplateError(const std::string& message) : std::runtime_error(message) {}
  const char* type_name() const noexcept override { return "TemplateError"; }
};

// Raised while parsing; the message ends with the template line.
class TemplateSyntaxError : public TemplateError {
 public:
  TemplateSyntaxError(const std::string& message, std::size_t line);
  std::size_t line() const noexcept { return line_; }
  const char* type_name() const noexcept override { return "TemplateSyntaxError"; }

 private:
  std::size_t line_;
};

// A filter or test the environment does not know, found while compiling.
class TemplateAssertionError : public TemplateSyntaxError {
 public:
  using TemplateSyntaxError::TemplateSyntaxError;
  const char* type_name() const noexcept override { return "TemplateAssertionError"; }
};

// An undefined value was used as an object, called or compared.
class UndefinedError : public TemplateError {
 public:
  using TemplateError::TemplateError;
  const char* type_name() const noexcept override { return "UndefinedError"; }
};

// The sandbox refused an operation, or a resource limit was reached.
class SecurityError : public TemplateError {
 public:
  using TemplateError::TemplateError;
  const char* type_name() const noexcept override { return "SecurityError"; }
};

// Any other failure while rendering (bad operand types, unknown filter ...).
class TemplateRuntimeError : public TemplateError {
 public:
  using TemplateError::TemplateError;
  const char* type_name() const noexcept override { return "TemplateRuntimeError"; }
};

// A Python error raised by an operation inside the template, named as Python
// names it: "TypeError", "ZeroDivisionError", "ValueError", "IndexError",
// "KeyError", "AttributeError", "OverflowError".
class TemplatePythonError : public TemplateRuntimeError {
 public:
  TemplatePythonError(std::string kind, const std::string& message)
      : TemplateRuntimeError(message), kind_(std::move(kind)) {}
  const char* type_name() const noexcept override { return kind_.c_str(); }

 private:
  std::string kind_;
};

}  // namespace platform::jinja
