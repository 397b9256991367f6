#include "platform/http/request.hpp"

#include <random>

#include "morv_core/errors.hpp"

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

EncodedBody encode_body(const RequestBody& body) {
  struct Visitor {
    EncodedBody operator()(std::monostate) const { return {}; }
    EncodedBody operator()(const morv_core::Json& json) const {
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
