#include "morv_inference/prompt_builder/format_strategy/string_format_strategy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/utf8.hpp"
#include "morv_inference/constants.hpp"

namespace morv_inference::prompt_builder {
namespace {

using morv_core::Json;

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The subset of Python's format mini-language a prompt template may use:
// [[fill]align][sign][0][width][,][.precision][type].
std::string apply_format(const Json& value, std::string_view fmt) {
  std::size_t pos = 0;
  std::string fill = " ";
  char align = 0;
  auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
  if (fmt.size() >= 2 && is_align(fmt[1])) {
    fill = std::string(1, fmt[0]);
    align = fmt[1];
    pos = 2;
  } else if (!fmt.empty() && is_align(fmt[0])) {
    align = fmt[0];
    pos = 1;
  }
  char sign = 0;
  if (pos < fmt.size() && (fmt[pos] == '+' || fmt[pos] == '-' || fmt[pos] == ' ')) {
    sign = fmt[pos++];
  }
  if (pos < fmt.size() && fmt[pos] == '0') {
    fill = "0";
    align = align == 0 ? '=' : align;
    ++pos;
  }
  std::size_t width = 0;
  while (pos < fmt.size() && fmt[pos] >= '0' && fmt[pos] <= '9') {
    width = width * 10 + static_cast<std::size_t>(fmt[pos++] - '0');
    if (width > 1'000'000) {
      throw morv_core::ValueError("Too many decimal digits in format string");
    }
  }
  bool grouping = pos < fmt.size() && fmt[pos] == ',';
  pos += grouping ? 1 : 0;
  int precision = -1;
  if (pos < fmt.size() && fmt[pos] == '.') {
    ++pos;
    precision = 0;
    while (pos < fmt.size() && fmt[pos] >= '0' && fmt[pos] <= '9') {
      precision = std::min(precision * 10 + (fmt[pos++] - '0'), 100);
    }
  }
  char type = pos < fmt.size() ? fmt[pos++] : 0;
  if (pos != fmt.size()) {
    throw morv_core::ValueError("Invalid format specifier");
  }
  std::string body;
  bool numeric = value.is_number();
  if (type == 0 || type == 's') {
    if (type == 's' && !value.is_string()) {
      throw morv_core::ValueError("Unknown format code 's' for object of type '" +
                                  std::string(value.is_number_float() ? "float" : "int") + "'");
    }
    body = value.is_string() ? value.get<std::string>() : morv_core::py_str(value);
    if (precision >= 0 && value.is_string()) {
      body = std::string(morv_core::utf8_prefix(body, static_cast<std::size_t>(precision)));
    }
  } else if (numeric && std::string_view("dfFeEgG%").find(type) != std::string_view::npos) {
    char buffer[512];
    double number = value.get<double>();
    if (type == 'd') {
      if (!value.is_number_integer()) {
        throw morv_core::ValueError("Unknown format code 'd' for object of type 'float'");
      }
      std::snprintf(buffer, sizeof buffer, "%lld",
                    static_cast<long long>(value.get<std::int64_t>()));
    } else if (type == '%') {
      std::snprintf(buffer, sizeof buffer, "%.*f%%", precision < 0 ? 6 : precision, number * 100);
    } else {
      std::string format = std::string("%.*") + type;
      std::snprintf(buffer, sizeof buffer, format.c_str(), precision < 0 ? 6 : precision, number);
    }
    body = buffer;
  } else {
    throw morv_core::ValueError(std::string("Unknown format code '") + type +
                                "' for object of type '" + (value.is_string() ? "str" : "object") +
                                "'");
  }
  if (numeric && sign == '+' && !body.starts_with('-')) {
    body = "+" + body;
  } else if (numeric && sign == ' ' && !body.starts_with('-')) {
    body = " " + body;
  }
  std::size_t length = morv_core::utf8_length(body);
  if (length >= width) {
    return body;
  }
  std::size_t pad = width - length;
  auto repeat = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      out += fill;
    }
    return out;
  };
  if (align == 0) {
    align = numeric ? '>' : '<';
  }
  switch (align) {
    case '<':
      return body + repeat(pad);
    case '^':
      return repeat(pad / 2) + body + repeat(pad - pad / 2);
    case '=':
      if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) {
        return body.substr(0, 1) + repeat(pad) + body.substr(1);
      }
      return repeat(pad) + body;
    default:
      return repeat(pad) + body;
  }
}

// `name.attr[key]!conv:fmt` with `value` standing for `name`.
std::string render_field(const Json& value, std::string_view rest) {
  Json current = value;
  std::size_t pos = 0;
  while (pos < rest.size() && (rest[pos] == '.' || rest[pos] == '[')) {
    std::string key;
    if (rest[pos] == '.') {
      std::size_t end = rest.find_first_of(".[!:", pos + 1);
      key = std::string(rest.substr(pos + 1, end == std::string_view::npos ? end : end - pos - 1));
      pos = end == std::string_view::npos ? rest.size() : end;
    } else {
      std::size_t end = rest.find(']', pos);
      if (end == std::string_view::npos) {
        throw morv_core::ValueError("Missing ']' in format string");
      }
      key = std::string(rest.substr(pos + 1, end - pos - 1));
      pos = end + 1;
    }
    if (current.is_object() && current.contains(key)) {
      current = current[key];
    } else if (current.is_array() && all_digits(key) && std::stoull(key) < current.size()) {
      current = current[std::stoull(key)];
    } else {
      throw morv_core::KeyError(morv_core::py_repr_str(key));
    }
  }
  std::string text = value_text(current);
  if (pos < rest.size() && rest[pos] == '!') {
    char conversion = pos + 1 < rest.size() ? rest[pos + 1] : 0;
    if (conversion == 'r' || conversion == 'a') {
      text = morv_core::py_repr(current);
    } else if (conversion != 's') {
      throw morv_core::ValueError("Unknown conversion specifier " + std::string(1, conversion));
    }
    current = Json(text);
    pos += 2;
  }
  if (pos < rest.size()) {
    if (rest[pos] != ':') {
      throw morv_core::ValueError("expected ':' after conversion specifier");
    }
    return apply_format(current, rest.substr(pos + 1));
  }
  return text;
}

std::string render_fields(std::string_view text, const Json& values) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      throw morv_core::ValueError("Single '}' encountered in format string");
    }
    if (c != '{') {
      out += c;
      continue;
    }
    std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) {
      throw morv_core::ValueError("expected '}' before end of string");
    }
    std::string_view field = text.substr(i + 1, close - i - 1);
    if (field.find('{') != std::string_view::npos) {
      throw morv_core::ValueError("unexpected '{' in field name");
    }
    if (field.empty()) {
      throw morv_core::IndexError("Replacement index 0 out of range for positional args tuple");
    }
    std::size_t special = field.find_first_of(".[!:");
    std::string name(field.substr(0, special));
    if (all_digits(name)) {
      throw morv_core::IndexError("Replacement index " + name +
                                  " out of range for positional args tuple");
    }
    if (name.empty() || !values.contains(name)) {
      throw morv_core::KeyError(morv_core::py_repr_str(name));
    }
    out += special == std::string_view::npos ? value_text(values[name])
                                             : render_field(values[name], field.substr(special));
    i = close;
  }
  return out;
}

}  // namespace

std::set<std::string> StringFormatStrategy::extract_keys(
    std::optional<std::string_view> template_text) const {
  std::set<std::string> keys;
  if (!template_text) {
    throw morv_core::TypeError("expected string or bytes-like object, got 'NoneType'");
  }
  for (const auto& match : KEY_EXTRACTOR_REGEX.finditer(*template_text)) {
    keys.insert(match.group(1));
  }
  return keys;
}

std::string StringFormatStrategy::render_template(std::string_view template_text,
                                                  const Json& variables_map) const {
  try {
    Json named = Json::object();
    for (const std::string& key : extract_keys(template_text)) {
      if (variables_map.is_object() && variables_map.contains(key)) {
        named[key] = variables_map[key];
      } else if (key_defaults().contains(key)) {
        named[key] = key_defaults()[key];
      } else {
        throw morv_core::KeyError(morv_core::py_repr_str(key));
      }
    }
    return render_fields(template_text, named);
  } catch (const std::exception& error) {
    std::throw_with_nested(
        morv_core::ValueError(std::string("Failed to format string template: ") + error.what()));
  }
}

}  // namespace morv_inference::prompt_builder
