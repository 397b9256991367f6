// Constants shared by the attachment records and their constructors.
#pragma once

#include <string_view>
#include <utility>

namespace morv_inference::schema::attachment {

// Separates a Content-Type value from its parameters ("text/html; charset=utf-8").
inline constexpr std::string_view CONTENT_TYPE_PARAM_SEPARATOR = ";";
// Separates the media type of a data URL from its base64 payload.
inline constexpr std::string_view DATA_URL_SEPARATOR = ";base64,";
// The MIME type used where none can be determined.
inline constexpr std::string_view DEFAULT_MIME_TYPE = "application/octet-stream";
// Hexadecimal digits of the content shown in an attachment's printed form.
inline constexpr int HEX_REPR_LENGTH = 10;

// Headers of the one-byte ranged GET that reads a URL's content type.
inline constexpr std::pair<std::string_view, std::string_view> GET_REQUEST_HEADERS[] = {
    {"Range", "bytes=0-0"},
};

// Field names for model validators.
struct Key {
  static constexpr std::string_view METADATA = "metadata";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view MIME_TYPE = "mime_type";
  static constexpr std::string_view EXTENSION = "extension";
};

// HTTP request configuration constants.
struct HTTPConfig {
  static constexpr std::string_view HEADER_CONTENT_TYPE = "Content-Type";
  static constexpr std::string_view METHOD_HEAD = "HEAD";
  static constexpr std::string_view METHOD_GET = "GET";
  // Seconds allowed to each network operation of the URL constructors.
  static constexpr int TIMEOUT = 5;
};

}  // namespace morv_inference::schema::attachment
