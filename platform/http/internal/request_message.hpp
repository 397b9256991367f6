// The HTTP/1.1 message a request goes on the wire as.
//
// `RequestTarget` is where one hop of a request goes: the URL, parsed once,
// the proxy (if any), the origin and the pool key, computed once. `build_message` writes
// the head the client owns (Host, framing, credentials from the URL or the
// proxy) around the caller's headers and the client's default headers, which
// were validated by `validate_request` before any I/O, straight into the
// bytes that go on the wire; the body goes out after it as it is, uncopied,
// or piece by piece from its source.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morv_core/url_validation.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/request.hpp"
#include "platform/http/url.hpp"

namespace platform::http::internal {

struct RequestTarget {
  // `address_policy` is the one this hop's connection must be opened under;
  // a connection opened under another policy is never reused for it.
  RequestTarget(Url url, std::optional<Url> proxy,
                const std::optional<morv_core::UrlPolicy>* address_policy = nullptr);

  Url url;
  std::optional<Url> proxy;
  std::string origin;    // of `url`; also where failures say they happened
  std::string location;  // `url` without user information, as a response reports it
  std::string host;      // the Host field's value
  std::string pool_key;
  const std::optional<morv_core::UrlPolicy>* address_policy;

  bool tunnel() const noexcept { return proxy && url.is_tls(); }
  bool forward() const noexcept { return proxy && !url.is_tls(); }
};

struct RequestMessage {
  std::string head;  // request line and header fields, through the blank line
  std::string_view body;
  const UploadSource* source = nullptr;  // read while sent, after the head
};

// Raises `morv_core::ValueError` for a method that is not an HTTP token or a
// header (the request's or the client's defaults) that could write further
// header lines. No `default_headers` means they passed before: a client's
// defaults do not change.
void validate_request(const std::string& method, const Headers& headers,
                      const Headers* default_headers);

// `body` must outlive the message.
RequestMessage build_message(const RequestTarget& target, const std::string& method,
                             const Headers& headers, const Headers& default_headers,
                             const EncodedBody& body);

}  // namespace platform::http::internal
