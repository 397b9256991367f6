// One table of Python string formatting cases (`%` and `str.format`) with
// the results and errors Python gives. Every caller of the shared formatter
// (the logger, the string prompt strategy, the template engine) runs it.
#pragma once

#include <string>
#include <vector>

#include "morv_core/json.hpp"

namespace morv_test {

struct PythonFormatCase {
  enum class Form { kPercent, kBrace };
  Form form;
  std::string format;
  // The positional arguments (the `%` tuple); the named ones, or for `%`
  // the mapping operand when `mapping` is set.
  morv_core::Json positional = morv_core::Json::array();
  morv_core::Json named = morv_core::Json::object();
  bool mapping = false;
  // The text, or the Python error kind and message.
  std::string expected{};
  std::string error_kind{};
  std::string error{};
};

const std::vector<PythonFormatCase>& python_format_cases();

}  // namespace morv_test
