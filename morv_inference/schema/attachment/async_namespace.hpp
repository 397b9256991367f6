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
// `from_url` downloads with a client of its own (redirects followed, each hop
// checked under the given `morv_core::UrlPolicy`, 5 seconds per network step)
// and raises the HTTP status error for a status outside 2xx; `from_path`
// reads the file on a worker thread; `create` awaits the URL attachment's
// type detection. The URL namespace offers only `create`: a URL attachment
// never holds downloaded content.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "morv_core/json.hpp"
#include "morv_core/url_validation.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"

namespace morv_inference::schema::attachment {

class URLAttachment;

// `read_file_bytes` on a worker thread.
boost::asio::awaitable<std::string> read_file_bytes_async(std::string path);

// `URLAttachment::detect_mime_type`, awaiting its requests.
boost::asio::awaitable<std::string> detect_mime_type_async(std::string url,
                                                           morv_core::UrlPolicy policy = {});

// Throws morv_core::ValueError "Invalid or unsafe URL: ..." unless `url`
// passes `morv_core::is_valid_url` under `policy`.
void require_valid_url(const std::string& url, const morv_core::UrlPolicy& policy = {});

namespace detail {
boost::asio::awaitable<std::string> download_url_async(std::string url,
                                                       morv_core::UrlPolicy policy);
}  // namespace detail

template <class T>
class AttachmentAio {
  static_assert(std::is_base_of_v<Attachment, T>, "T must derive from Attachment");

 public:
  // `url` of the result is the URL as requested, not the one reached after
  // redirects; every redirect hop must pass the check under `url_policy`.
  boost::asio::awaitable<std::shared_ptr<T>> from_url(
      std::string url, std::optional<std::string> filename = std::nullopt,
      std::optional<morv_core::Json> metadata = std::nullopt,
      morv_core::UrlPolicy url_policy = {}) const {
    std::string body = co_await detail::download_url_async(url, url_policy);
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
  // Without a MIME type, awaits its detection; with one, sends nothing.
  // Empty texts count as absent. `url_policy` decides which URLs and redirect
  // hops are acceptable.
  boost::asio::awaitable<std::shared_ptr<T>> create(
      std::string url, std::optional<std::string> filename = std::nullopt,
      std::optional<std::string> mime_type = std::nullopt,
      std::optional<std::string> extension = std::nullopt,
      std::optional<morv_core::Json> metadata = std::nullopt,
      morv_core::UrlPolicy url_policy = {}) const {
    require_valid_url(url, url_policy);
    if (!mime_type || mime_type->empty()) {
      mime_type = co_await detect_mime_type_async(url, url_policy);
    }
    morv_core::Json input = morv_core::Json::object();
    input["url"] = url;
    input["mime_type"] = *mime_type;
    input["filename"] = filename.value_or("");
    input["metadata"] =
        metadata && !metadata->empty() ? std::move(*metadata) : morv_core::Json::object();
    input["extension"] = extension.value_or("");
    auto record = std::make_shared<T>();
    record->assign_validated(std::move(input), url_policy);
    co_return record;
  }
};

template <class T>
AttachmentAio<T> Attachment::aio() {
  return AttachmentAio<T>();
}

}  // namespace morv_inference::schema::attachment
