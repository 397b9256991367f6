// Asynchronous constructors of the attachment records.
//
// `Attachment::aio()` and `URLAttachment::aio()` return a small namespace
// object bound to the record class it constructs; every call gives a new one
// and it holds nothing else. Its operations never block the caller's event
// loop:
//
//   auto image = co_await Attachment::aio().from_url("https://example.com/a.png");
//   auto local = co_await Attachment::aio().from_path("/tmp/report.pdf");
//   auto remote = co_await URLAttachment::aio().create("https://cdn.example.com/v.mp4");
//   auto mine = co_await Attachment::aio<MyAttachment>().from_path(path);
//
// `from_url` downloads with a client of its own (redirects followed, 5 seconds
// per network step) and raises the HTTP status error for a status outside
// 2xx; `from_path` reads the file on a worker thread; `create` runs the URL
// attachment's blocking type detection on a worker thread. The URL namespace
// offers only `create`: a URL attachment never holds downloaded content.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "morv_core/json.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/http_fetch.hpp"

namespace morv_inference::schema::attachment {

class URLAttachment;

// `read_file_bytes` on a worker thread.
boost::asio::awaitable<std::string> read_file_bytes_async(std::string path);

// `URLAttachment::detect_mime_type` on a worker thread.
boost::asio::awaitable<std::string> detect_mime_type_async(std::string url);

// Throws morv_core::ValueError "Invalid or unsafe URL: ..." unless `url`
// passes `morv_core::is_valid_url`.
void require_valid_url(const std::string& url);

template <class T>
class AttachmentAio {
  static_assert(std::is_base_of_v<Attachment, T>, "T must derive from Attachment");

 public:
  // `url` of the result is the URL as requested, not the one reached after
  // redirects.
  boost::asio::awaitable<std::shared_ptr<T>> from_url(
      std::string url, std::optional<std::string> filename = std::nullopt,
      std::optional<morv_core::Json> metadata = std::nullopt) const {
    std::string body = co_await download(url);
    if (!filename || filename->empty()) {
      filename = Attachment::parse_filename(url);
    }
    auto record =
        Attachment::from_bytes<T>(std::move(body), std::move(filename), std::move(metadata));
    record->url = std::move(url);
    co_return record;
  }

  boost::asio::awaitable<std::shared_ptr<T>> from_path(
      std::string path, std::optional<std::string> filename = std::nullopt,
      std::optional<morv_core::Json> metadata = std::nullopt) const {
    std::string content = co_await read_file_bytes_async(path);
    if (!filename || filename->empty()) {
      filename = Attachment::parse_filename(path);
    }
    co_return Attachment::from_bytes<T>(std::move(content), std::move(filename),
                                        std::move(metadata));
  }
};

template <class T>
class URLAttachmentAio {
  static_assert(std::is_base_of_v<URLAttachment, T>, "T must derive from URLAttachment");

 public:
  // Without a MIME type, detects it off the event loop; with one, sends
  // nothing. Empty texts count as absent.
  boost::asio::awaitable<std::shared_ptr<T>> create(
      std::string url, std::optional<std::string> filename = std::nullopt,
      std::optional<std::string> mime_type = std::nullopt,
      std::optional<std::string> extension = std::nullopt,
      std::optional<morv_core::Json> metadata = std::nullopt) const {
    require_valid_url(url);
    if (!mime_type || mime_type->empty()) {
      mime_type = co_await detect_mime_type_async(url);
    }
    morv_core::Json input = morv_core::Json::object();
    input["url"] = url;
    input["mime_type"] = *mime_type;
    input["filename"] = filename.value_or("");
    input["metadata"] =
        metadata && !metadata->empty() ? std::move(*metadata) : morv_core::Json::object();
    input["extension"] = extension.value_or("");
    auto record = std::make_shared<T>();
    record->assign_validated(std::move(input));
    co_return record;
  }
};

template <class T>
AttachmentAio<T> Attachment::aio() {
  return AttachmentAio<T>();
}

}  // namespace morv_inference::schema::attachment
