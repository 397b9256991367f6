#include "platform/http/request.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/utf8.hpp"

namespace platform::http {

MultipartForm& MultipartForm::add_field(std::string name, std::string value) {
  parts_.push_back(Part{std::move(name), std::move(value), std::nullopt, std::nullopt});
  return *this;
}

MultipartForm& MultipartForm::add_file(std::string name, std::string filename,
                                       std::string content_type, std::string data) {
  parts_.push_back(
      Part{std::move(name), std::move(data), std::move(filename), std::move(content_type)});
  return *this;
}

MultipartForm& MultipartForm::set_boundary(std::string boundary) {
  boundary_ = std::move(boundary);
  return *this;
}

std::string MultipartForm::content_type() const {
  return "multipart/form-data; boundary=" + boundary_;
}

namespace {

// Quotes a name or file name for a Content-Disposition parameter; CR, LF and
// '"' would otherwise let a file name inject headers into the part.
std::string quote_parameter(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string strip_line_breaks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string MultipartForm::encode() const {
  std::string out;
  for (const auto& part : parts_) {
    out += "--" + boundary_ + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + quote_parameter(part.name) + "\"";
    if (part.filename) {
      out += "; filename=\"" + quote_parameter(*part.filename) + "\"";
    }
    out += "\r\n";
    if (part.content_type) {
      out += "Content-Type: " + strip_line_breaks(*part.content_type) + "\r\n";
    }
    out += "\r\n";
    out += part.data;
    out += "\r\n";
  }
  out += "--" + boundary_ + "--\r\n";
  return out;
}

std::string MultipartForm::random_boundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  for (int i = 0; i < 32; ++i) {
    out += kHex[device() % 16];
  }
  return out;
}

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

HttpRequest HttpRequest::head(std::string url) {
  HttpRequest request;
  request.method = "HEAD";
  request.url = std::move(url);
  return request;
}

HttpRequest HttpRequest::post_json(std::string url, morv_core::Json body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  return request;
}

HttpRequest HttpRequest::post_form(std::string url, FormFields fields) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(fields);
  return request;
}

namespace {

bool write_compact(const morv_core::Json& value, std::string& out);

// A string as the compact dump writes it, which for valid UTF-8 is what
// `json.dumps(..., ensure_ascii=False)` writes. False for text that is not
// valid UTF-8, which the dump refuses with its own error.
bool write_string(std::string_view text, std::string& out) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && !morv_core::is_valid_utf8(text)) {
    return false;
  }
  morv_core::append_json_quote(out, text, /*ensure_ascii=*/false);
  return true;
}

template <typename Integer>
void write_integer(Integer value, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

// The text `Json::dump()` gives, written in one pass into `out`; the dump
// itself puts every character through a per-character writer, which costs
// more than the request it encodes. False (with `out` unfinished) for what
// only the dump handles: invalid UTF-8 and binary values.
bool write_compact(const morv_core::Json& value, std::string& out) {
  using Type = morv_core::Json::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return true;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case Type::number_integer:
      write_integer(value.get<std::int64_t>(), out);
      return true;
    case Type::number_unsigned:
      write_integer(value.get<std::uint64_t>(), out);
      return true;
    case Type::number_float:
      // Shortest round-trip digits, "null" for what is not finite: the dump's own.
      out += value.dump();
      return true;
    case Type::string:
      return write_string(value.get_ref<const std::string&>(), out);
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_ref<const morv_core::Json::array_t&>()) {
        if (!first) {
          out += ',';
        }
        first = false;
        if (!write_compact(item, out)) {
          return false;
        }
      }
      out += ']';
      return true;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, item] : value.get_ref<const morv_core::Json::object_t&>()) {
        if (!first) {
          out += ',';
        }
        first = false;
        if (!write_string(name, out)) {
          return false;
        }
        out += ':';
        if (!write_compact(item, out)) {
          return false;
        }
      }
      out += '}';
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

EncodedBody encode_body(const RequestBody& body) {
  struct Visitor {
    EncodedBody operator()(std::monostate) const { return {}; }
    EncodedBody operator()(const morv_core::Json& json) const {
      std::string text;
      text.reserve(256);
      if (write_compact(json, text)) {
        return {std::move(text), "application/json"};
      }
      try {
        return {json.dump(), "application/json"};
      } catch (const morv_core::Json::type_error& error) {
        throw morv_core::ValueError(std::string("The JSON body cannot be encoded: ") +
                                    error.what());
      }
    }
    EncodedBody operator()(const RawBody& raw) const { return {raw.data, raw.content_type}; }
    EncodedBody operator()(const FormFields& fields) const {
      return {encode_form(fields), "application/x-www-form-urlencoded"};
    }
    EncodedBody operator()(const MultipartForm& form) const {
      return {form.encode(), form.content_type()};
    }
  };
  return std::visit(Visitor{}, body);
}

}  // namespace platform::http
