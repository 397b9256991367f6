// An HTTP request as the caller describes it.
//
// `HttpRequest` names the method, URL, headers, query parameters, body and
// per-request behaviour (timeout, redirects). The body is one of: none, a JSON
// value (sent compact as application/json), raw bytes with their content type,
// form fields (application/x-www-form-urlencoded, in the given order) or a
// `MultipartForm` (multipart/form-data). A header the caller sets wins over
// the content type the body would add.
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
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/url_validation.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/url.hpp"

namespace platform::http {

// A multipart/form-data body: text fields and files in the order added.
class MultipartForm {
 public:
  struct Part {
    std::string name;
    std::string data;
    std::optional<std::string> filename;      // set for file parts
    std::optional<std::string> content_type;  // set for file parts
  };

  MultipartForm& add_field(std::string name, std::string value);
  MultipartForm& add_file(std::string name, std::string filename, std::string content_type,
                          std::string data);
  // The boundary is random unless set; tests set it to compare bodies byte for byte.
  MultipartForm& set_boundary(std::string boundary);

  const std::vector<Part>& parts() const noexcept { return parts_; }
  const std::string& boundary() const noexcept { return boundary_; }
  // "multipart/form-data; boundary=..."
  std::string content_type() const;
  std::string encode() const;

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
    std::variant<std::monostate, morv_core::Json, RawBody, FormFields, MultipartForm>;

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

// The encoded body and the content type it implies ("" for none).
struct EncodedBody {
  std::string data;
  std::string content_type;
};
EncodedBody encode_body(const RequestBody& body);

}  // namespace platform::http
