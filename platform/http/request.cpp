/*
 * Builds requests and turns their bodies into bytes to send. A body stays in the form the caller
 * gave it until encode_body picks the encoding by variant alternative: JSON goes through the
 * compact writer with the library dump as fallback, and a multipart form is either joined into one
 * string or, when a part has a source, laid out as segments read while sent. Sources are
 * factories: each open gives a reader that starts at the first byte and signals its end with an
 * empty piece, so no reader may return an empty piece earlier.
 */
#include "platform/http/request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/utf8.hpp"

namespace platform::http {

namespace {

// Python's form of a failed file operation, by the kind of failure.
[[noreturn]] void raise_file_error(const std::string& path, const std::error_code& error) {
  const std::string message = "[Errno " + std::to_string(error.value()) + "] " + error.message() +
                              ": " + morv_core::py_repr_str(path);
  // Comparing with std::errc goes through error conditions, so codes from the system category
  // match as well as those made with make_error_code.
  if (error == std::errc::no_such_file_or_directory) {
    throw morv_core::FileNotFoundError(message);
  }
  if (error == std::errc::permission_denied) {
    throw morv_core::PermissionError(message);
  }
  throw morv_core::OSError(message);
}

}  // namespace

UploadSource UploadSource::file(const std::string& path, std::size_t piece_size) {
  std::error_code error;
  const bool regular = std::filesystem::is_regular_file(path, error);
  // The size is asked for only when the first check passed; a second call would overwrite its
  // error code.
  const std::uintmax_t size = error ? 0 : std::filesystem::file_size(path, error);
  if (error) {
    raise_file_error(path, error);
  }
  if (!regular) {
    raise_file_error(path, std::make_error_code(std::errc::is_a_directory));
  }
  return {size, [path, piece_size]() -> Reader {
            // std::function needs a copyable callable and a stream is not one, so the reader holds
            // it by shared pointer. Copies of one reader share the read position, while each open
            // starts a new stream.
            auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
            if (!*file) {
              raise_file_error(path, std::make_error_code(std::errc::no_such_file_or_directory));
            }
            return [file, path, piece_size]() -> std::string {
              std::string piece(piece_size, '\0');
              file->read(piece.data(), static_cast<std::streamsize>(piece_size));
              // A short last read sets the eof and fail bits but not bad, so it is no error here.
              // With 64 KiB pieces a 150 KiB file gives 64, 64 and 22 KiB, then an empty piece.
              if (file->bad()) {
                raise_file_error(path, std::make_error_code(std::errc::io_error));
              }
              piece.resize(static_cast<std::size_t>(file->gcount()));
              return piece;
            };
          }};
}

UploadSource UploadSource::bytes(std::shared_ptr<const std::string> data, std::size_t piece_size) {
  const std::uint64_t size = data->size();
  return {size, [data = std::move(data), piece_size]() -> Reader {
            return [data, piece_size, offset = std::size_t{0}]() mutable {
              // At offset == size substr returns an empty string instead of throwing, which is the
              // end signal; offset grows by what was taken, so it cannot pass the size.
              std::string piece = data->substr(offset, piece_size);
              offset += piece.size();
              return piece;
            };
          }};
}

MultipartForm& MultipartForm::add_field(std::string name, std::string value) {
  parts_.push_back(
      Part{std::move(name), std::move(value), std::nullopt, std::nullopt, std::nullopt});
  return *this;
}

MultipartForm& MultipartForm::add_file(std::string name, std::string filename,
                                       std::string content_type, std::string data) {
  parts_.push_back(Part{std::move(name), std::move(data), std::move(filename),
                        std::move(content_type), std::nullopt});
  return *this;
}

MultipartForm& MultipartForm::add_file(std::string name, std::string filename,
                                       std::string content_type, UploadSource source) {
  // The part's data stays empty: encode and streamed look at the source first and would ignore it.
  parts_.push_back(Part{std::move(name), std::string(), std::move(filename),
                        std::move(content_type), std::move(source)});
  return *this;
}

MultipartForm& MultipartForm::set_boundary(std::string boundary) {
  // The parts are not searched for the boundary, so it must not occur in their data. A
  // content_type() taken before this call no longer fits the body.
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
    // A line break would end the Content-Type header early and start another; the rest of the text
    // is kept.
    if (c != '\r' && c != '\n') {
      out += c;
    }
  }
  return out;
}

}  // namespace

namespace {

// The boundary line and headers of one part, through the blank line.
std::string part_head(const std::string& boundary, const MultipartForm::Part& part) {
  std::string out = "--" + boundary + "\r\n";
  out += "Content-Disposition: form-data; name=\"" + quote_parameter(part.name) + "\"";
  if (part.filename) {
    out += "; filename=\"" + quote_parameter(*part.filename) + "\"";
  }
  out += "\r\n";
  if (part.content_type) {
    out += "Content-Type: " + strip_line_breaks(*part.content_type) + "\r\n";
  }
  out += "\r\n";
  return out;
}

// A run of the form's bytes: text, or a source read while sent.
struct FormSegment {
  std::string text;
  std::optional<UploadSource> source;
};

}  // namespace

std::string MultipartForm::encode() const {
  std::string out;
  for (const auto& part : parts_) {
    out += part_head(boundary_, part);
    if (part.source) {
      const UploadSource::Reader read = part.source->open();
      for (std::string piece = read(); !piece.empty(); piece = read()) {
        out += piece;
      }
    } else {
      out += part.data;
    }
    // This line break belongs to the boundary line that follows, not to the part's data.
    out += "\r\n";
  }
  out += "--" + boundary_ + "--\r\n";
  return out;
}

bool MultipartForm::has_sources() const {
  return std::any_of(parts_.begin(), parts_.end(),
                     [](const Part& part) { return part.source.has_value(); });
}

StreamedBody MultipartForm::streamed() const {
  std::vector<FormSegment> segments;
  std::uint64_t size = 0;
  std::string text;
  for (const auto& part : parts_) {
    text += part_head(boundary_, part);
    if (part.source) {
      // Counted before the move empties text. A head of 100 bytes, a source of 5000 and boundary B
      // add up to 5109: the last 9 are the part's line break and the closing line.
      size += text.size() + part.source->size;
      segments.push_back({std::move(text), std::nullopt});
      segments.push_back({std::string(), part.source});
      // A moved-from string has no specified content, so it is cleared before the next run of text
      // is gathered.
      text.clear();
    } else {
      text += part.data;
    }
    text += "\r\n";
  }
  text += "--" + boundary_ + "--\r\n";
  size += text.size();
  segments.push_back({std::move(text), std::nullopt});

  // Shared and const, so the body can be opened repeatedly without copying the segments; next and
  // current belong to the one reader.
  auto shared = std::make_shared<const std::vector<FormSegment>>(std::move(segments));
  UploadSource source{size, [shared]() -> UploadSource::Reader {
                        return [shared, next = std::size_t{0},
                                current = UploadSource::Reader()]() mutable -> std::string {
                          for (;;) {
                            if (current) {
                              std::string piece = current();
                              if (!piece.empty()) {
                                return piece;
                              }
                              // A finished source falls through to the next segment; passing its
                              // empty piece on would end the whole body. Dropping the reader also
                              // lets go of what it holds, such as a file, before the next source
                              // opens.
                              current = nullptr;
                            }
                            if (next == shared->size()) {
                              return {};
                            }
                            const FormSegment& segment = (*shared)[next++];
                            if (segment.source) {
                              // Opened only when reached, so an error in opening a source comes up
                              // midway through the body.
                              current = segment.source->open();
                            } else if (!segment.text.empty()) {
                              return segment.text;
                            }
                          }
                        };
                      }};
  return {std::move(source), content_type()};
}

std::string MultipartForm::random_boundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  for (int i = 0; i < 32; ++i) {
    // The device yields the full range of unsigned int, a multiple of 16, so the remainder favours
    // no digit.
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
  // The value is only stored; text that cannot be encoded is reported by encode_body, not here.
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

// The bytes a JSON string holds as they stand: printable ASCII other than
// the quote and the backslash. Looked up, as every byte of a body is.
constexpr std::array<bool, 256> kJsonPlainBytes = [] {
  std::array<bool, 256> table{};
  for (int byte = 0x20; byte < 0x7F; ++byte) {
    table[static_cast<std::size_t>(byte)] = byte != '"' && byte != '\\';
  }
  return table;
}();

// A string as the compact dump writes it, which for valid UTF-8 is what
// `json.dumps(..., ensure_ascii=False)` writes. False for text that is not
// valid UTF-8, which the dump refuses with its own error.
bool append_json_string_impl(std::string_view text, std::string& out) {
  // Names and most values have nothing to escape: one pass finds that out.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    // Without the cast a byte from 0x80 up would be a negative index where char is signed.
    return kJsonPlainBytes[static_cast<unsigned char>(c)];
  });
  if (plain) {
    // One growth of `out` for the quotes and the text together.
    const std::size_t at = out.size();
    // For out of 3 bytes and text ab this gives 7 bytes, with quotes at 3 and 6. The resize may
    // move the buffer, so text must not point into out.
    out.resize(at + text.size() + 2);
    out[at] = '"';
    text.copy(out.data() + at + 1, text.size());
    out.back() = '"';
    return true;
  }
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Checked before anything is appended, so a refusal leaves out as it was; pure ASCII is valid
  // UTF-8 and skips the check.
  if (!ascii && !morv_core::is_valid_utf8(text)) {
    return false;
  }
  morv_core::append_json_quote(out, text, /*ensure_ascii=*/false);
  return true;
}

template <typename Integer>
void write_integer(Integer value, std::string& out) {
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room and its error code is not looked at.
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

// The dump itself puts every character through a per-character writer,
// which costs more than the request it encodes.
bool append_compact_impl(const morv_core::Json& value, std::string& out) {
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
    // Kept apart from the signed case because values above 9223372036854775807 do not fit an
    // int64_t.
    case Type::number_unsigned:
      write_integer(value.get<std::uint64_t>(), out);
      return true;
    case Type::number_float:
      // Shortest round-trip digits, "null" for what is not finite: the dump's own.
      out += value.dump();
      return true;
    case Type::string:
      return append_json_string_impl(value.get_ref<const std::string&>(), out);
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_ref<const morv_core::Json::array_t&>()) {
        if (!first) {
          out += ',';
        }
        first = false;
        // A refusal deep inside stops the whole walk at once, leaving the brackets opened so far
        // in out.
        if (!append_compact_impl(item, out)) {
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
        if (!append_json_string_impl(name, out)) {
          return false;
        }
        out += ':';
        if (!append_compact_impl(item, out)) {
          return false;
        }
      }
      out += '}';
      return true;
    }
    // Binary and discarded values are left to the dump.
    default:
      return false;
  }
}

}  // namespace

std::string compact_json(const morv_core::Json& value) {
  std::string text;
  text.reserve(256);
  // On false the partly written text is thrown away and the dump starts over from value.
  if (append_compact_impl(value, text)) {
    return text;
  }
  return value.dump();
}

std::string json_body(const morv_core::Json& value) {
  try {
    return compact_json(value);
  } catch (const morv_core::Json::type_error& error) {
    throw morv_core::ValueError(std::string("The JSON body cannot be encoded: ") + error.what());
  }
}

bool append_json_string(std::string& out, std::string_view text) {
  return append_json_string_impl(text, out);
}

bool append_compact_json(std::string& out, const morv_core::Json& value) {
  return append_compact_impl(value, out);
}

bool append_json_member(std::string& out, std::string_view name, const morv_core::Json& value) {
  if (!append_json_string_impl(name, out)) {
    return false;
  }
  out += ':';
  return append_compact_impl(value, out);
}

EncodedBody encode_body(const RequestBody& body) {
  // One overload per alternative of RequestBody; a new alternative needs its own here.
  struct Visitor {
    EncodedBody operator()(std::monostate) const { return {}; }
    EncodedBody operator()(const morv_core::Json& json) const {
      return {json_body(json), "application/json"};
    }
    EncodedBody operator()(const RawBody& raw) const { return {raw.data, raw.content_type}; }
    EncodedBody operator()(const FormFields& fields) const {
      return {encode_form(fields), "application/x-www-form-urlencoded"};
    }
    EncodedBody operator()(const MultipartForm& form) const {
      if (form.has_sources()) {
        StreamedBody streamed = form.streamed();
        return {std::string(), std::move(streamed.content_type), std::move(streamed.source)};
      }
      return {form.encode(), form.content_type()};
    }
    EncodedBody operator()(const StreamedBody& streamed) const {
      return {std::string(), streamed.content_type, streamed.source};
    }
  };
  return std::visit(Visitor{}, body);
}

EncodedBody encode_body(RequestBody&& body) {
  // Raw bytes are moved out, so body must not be encoded again afterwards; the other kinds go to
  // the overload above, which leaves them intact.
  if (auto* raw = std::get_if<RawBody>(&body)) {
    return {std::move(raw->data), std::move(raw->content_type)};
  }
  return encode_body(std::as_const(body));
}

}  // namespace platform::http
