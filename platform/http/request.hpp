// An HTTP request as the caller describes it.
//
// `HttpRequest` names the method, URL, headers, query parameters, body and
// per-request behaviour (timeout, redirects). The body is one of: none, a JSON
// value (sent compact as application/json), raw bytes with their content type,
// form fields (application/x-www-form-urlencoded, in the given order), a
// `MultipartForm` (multipart/form-data) or a `StreamedBody`. A header the
// caller sets wins over the content type the body would add.
//
// A streamed body, and a form with a file part that has an `UploadSource`, is
// read piece by piece while it goes out, so a large file is never held whole;
// its length is known up front and sent as Content-Length:
//
//   form.add_file("video_file", "v.mp4", "video/mp4", UploadSource::file("/data/v.mp4"));
//
// Redirects are not followed unless `follow_redirects` is set; then every hop
// first passes its absolute URL to `redirect_check`, which refuses a hop by
// throwing (the exception reaches the caller unchanged), so that a caller who
// vetted the first URL can vet each later one the same way. With
// `redirect_address_policy` set, every address a hop's host resolves to is
// checked against it as well (in place of the client's `address_policy` for
// those hops): the first URL is the caller's choice, the later ones are not.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/url_validation.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/url.hpp"

namespace platform::http {

// Bytes read piece by piece while they are sent: `size` in all. `open` starts
// them from the first byte, and again for each send (a request goes once more
// on a fresh connection when a kept one turned out closed, and with a
// redirect that keeps its body); the reader it returns gives the next piece
// on each call and an empty piece at the end. A reader's error fails the
// request; pieces that add up to another size than `size` fail it too.
struct UploadSource {
  using Reader = std::function<std::string()>;
  static constexpr std::size_t kPieceSize = 64 * 1024;

  std::uint64_t size = 0;
  std::function<Reader()> open;

  // The file at `path`, `piece_size` bytes a piece; its size is taken now.
  // Throws morv_core::FileNotFoundError, morv_core::PermissionError or
  // morv_core::OSError (from the reader too, for a read that fails).
  static UploadSource file(const std::string& path, std::size_t piece_size = kPieceSize);
  // Bytes held elsewhere, shared rather than copied.
  static UploadSource bytes(std::shared_ptr<const std::string> data,
                            std::size_t piece_size = kPieceSize);
};

struct StreamedBody {
  UploadSource source;
  std::string content_type = "application/octet-stream";
};

// A multipart/form-data body: text fields and files in the order added.
class MultipartForm {
 public:
  struct Part {
    std::string name;
    std::string data;
    std::optional<std::string> filename;                // set for file parts
    std::optional<std::string> content_type;            // set for file parts
    std::optional<UploadSource> source = std::nullopt;  // in place of `data`, read while sent
  };

  MultipartForm& add_field(std::string name, std::string value);
  MultipartForm& add_file(std::string name, std::string filename, std::string content_type,
                          std::string data);
  MultipartForm& add_file(std::string name, std::string filename, std::string content_type,
                          UploadSource source);
  // The boundary is random unless set; tests set it to compare bodies byte for byte.
  MultipartForm& set_boundary(std::string boundary);

  const std::vector<Part>& parts() const noexcept { return parts_; }
  const std::string& boundary() const noexcept { return boundary_; }
  // "multipart/form-data; boundary=..."
  std::string content_type() const;
  // The whole body; a part with an `UploadSource` is read into it.
  std::string encode() const;
  // Whether a part is read while sent; then the form goes as `streamed()`.
  bool has_sources() const;
  // The body as pieces: each part's head and text, and its source's pieces.
  StreamedBody streamed() const;

 private:
  std::vector<Part> parts_;
  std::string boundary_ = random_boundary();

  static std::string random_boundary();
};

struct RawBody {
  std::string data;
  std::string content_type = "application/octet-stream";
};

using FormFields = QueryParams;
using RequestBody =
    std::variant<std::monostate, morv_core::Json, RawBody, FormFields, MultipartForm, StreamedBody>;

// Called with the absolute URL of every redirect hop before it is requested.
using RedirectCheck = std::function<void(const std::string& url)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  QueryParams query;
  RequestBody body;
  // Bounds each network step (connect, each write, each read); unset means
  // the client's default.
  std::optional<std::chrono::milliseconds> timeout;
  bool follow_redirects = false;
  int max_redirects = 20;
  RedirectCheck redirect_check;
  std::optional<morv_core::UrlPolicy> redirect_address_policy;

  static HttpRequest get(std::string url);
  static HttpRequest head(std::string url);
  static HttpRequest post_json(std::string url, morv_core::Json body);
  static HttpRequest post_form(std::string url, FormFields fields);
};

// The encoded body and the content type it implies ("" for none); a
// streamed body leaves `data` empty and gives its `source`.
struct EncodedBody {
  std::string data;
  std::string content_type;
  std::optional<UploadSource> source = std::nullopt;
};
EncodedBody encode_body(const RequestBody& body);
// The same, taking a raw body's text over instead of copying it.
EncodedBody encode_body(RequestBody&& body);

// The text `Json::dump()` gives for `value`, written in one pass where it
// can be; what only the dump handles (text that is not valid UTF-8, binary
// values) goes through the dump, which throws as it does.
std::string compact_json(const morv_core::Json& value);
// `compact_json` for a request body: what the dump refuses is a
// `morv_core::ValueError` "The JSON body cannot be encoded: ...".
std::string json_body(const morv_core::Json& value);

// The pieces of that text, for a body written without a tree: `text` as a
// JSON string, and `value` compact. Both return false, leaving `out` partly
// written, where only the dump can write the text (text that is not valid
// UTF-8, binary values); the caller then builds the tree, so the dump's own
// error is the one raised.
bool append_json_string(std::string& out, std::string_view text);
bool append_compact_json(std::string& out, const morv_core::Json& value);
// An object's member, `"name":value`, with no separator before it; false as
// the two above.
bool append_json_member(std::string& out, std::string_view name, const morv_core::Json& value);

}  // namespace platform::http
