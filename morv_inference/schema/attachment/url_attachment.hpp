// An attachment known only by its URL.
//
// The library never downloads a `URLAttachment`: the provider fetches the file
// itself. What the library learns from the file's server is its MIME type,
// read from the `Content-Type` of a HEAD request and, when that gives nothing,
// of a GET for the first byte. Building one without a MIME type therefore
// blocks for up to two requests (5 seconds each); coroutines use
// `URLAttachment::aio().create(...)`, which awaits the same requests. With a
// MIME type given, nothing is requested.
//
// The URL must pass `morv_core::is_valid_url` under the record's URL policy
// (the production policy unless a caller passes another, as tests against
// loopback servers do); so must every redirect hop the detection follows.
// Dumps never hold `data` or `filename`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morv_core/json.hpp"
#include "morv_core/url_validation.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"

namespace morv_inference::schema::attachment {

template <class T>
class URLAttachmentAio;

class URLAttachment : public Attachment {
 public:
  struct Args {
    std::optional<std::string> url = std::nullopt;
    std::optional<std::string> mime_type = std::nullopt;
    std::optional<std::string> extension = std::nullopt;
    std::optional<std::string> filename = std::nullopt;
    std::optional<morv_core::Json> metadata = std::nullopt;
    morv_core::UrlPolicy url_policy = {};
  };

  URLAttachment() = default;

  std::string_view class_name() const override { return "URLAttachment"; }

  // Validates the URL, detects a missing MIME type and derives a missing
  // extension ("." included, "" when the type has none). Throws
  // morv_core::ValueError "Invalid or unsafe URL: ..." before any request, the
  // record's validation error for missing fields, or the
  // morv_core::RuntimeError of `detect_mime_type` unchanged.
  static std::shared_ptr<URLAttachment> create(const Args& args);
  static std::shared_ptr<URLAttachment> from_json(const morv_core::Json& data,
                                                  const morv_core::UrlPolicy& url_policy = {});

  // The step that fills the raw input before validation: adds "metadata" when
  // absent and, when a "url" is present, checks it and fills "mime_type" and
  // "extension". Changes `data` in place; a value that is not an object is
  // left alone.
  static morv_core::Json& populate_defaults(morv_core::Json& data,
                                            const morv_core::UrlPolicy& url_policy = {});

  // HEAD, then (when HEAD gave no type) a ranged GET. Blocking. Throws
  // morv_core::RuntimeError when neither request succeeded.
  static std::string detect_mime_type(const std::string& url,
                                      const morv_core::UrlPolicy& url_policy = {});

  // One request: the lower-cased Content-Type ("" when absent) and whether the
  // request succeeded. Never throws for request failures; they are logged.
  static std::pair<std::string, bool> fetch_content_type(
      const std::string& url, bool head = true, const morv_core::UrlPolicy& url_policy = {});

  // The media type before any ";" parameter, trimmed; DEFAULT_MIME_TYPE when
  // that is empty.
  static std::string parse_content_type(const std::optional<std::string>& content_type);

  // Asynchronous construction (async_namespace.hpp).
  static URLAttachmentAio<URLAttachment> aio();

  // Runs `populate_defaults` on `input` and validates it into this record,
  // as `from_json` does; used by the constructors of derived classes.
  void assign_validated(morv_core::Json input, const morv_core::UrlPolicy& url_policy = {});

  morv_core::Json dump_fields() const override;
  bool dumps_data() const override { return false; }
  std::string repr() const override;
};

}  // namespace morv_inference::schema::attachment

#include "morv_inference/schema/attachment/async_namespace.hpp"
