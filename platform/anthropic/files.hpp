// The Anthropic Files API (beta): upload (multipart), list, metadata,
// download, delete.
//
//   FileUpload notes{"notes.txt", "text/plain", bytes};
//   Json file = co_await client.beta_files().upload(std::move(notes));
//   std::vector<Json> all = co_await client.beta_files().list();   // every page
//   http::ByteStream content = co_await client.beta_files().download(file["id"]);
//   co_await client.beta_files().delete_(file["id"]);
//
// Every request carries the "files-api-2025-04-14" beta. Records are the
// service's JSON objects as sent; identifiers are sent as one escaped path
// segment each, so no identifier reaches another path.
//
// Throws: the errors of errors.hpp; "anthropic.APIConnectionError" for a
// listing without a "data" list or whose next page repeats a cursor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/provider/files_api.hpp"

namespace platform::anthropic {

class Transport;

inline constexpr std::string_view kFilesBeta = "files-api-2025-04-14";

// One file part of a multipart upload (see platform/http/files_api.hpp).
using FileUpload = provider::FileUpload;

class BetaFiles {
 public:
  explicit BetaFiles(std::shared_ptr<Transport> transport);

  boost::asio::awaitable<morv_core::Json> upload(FileUpload file);
  // One page: {"data": [...], "has_more": ..., "last_id": ...}.
  boost::asio::awaitable<morv_core::Json> list_page(std::optional<std::string> after_id = {});
  // Every stored file, following the pages.
  boost::asio::awaitable<std::vector<morv_core::Json>> list();
  boost::asio::awaitable<morv_core::Json> retrieve_metadata(const std::string& file_id);
  // The file's bytes as they arrive.
  boost::asio::awaitable<http::ByteStream> download(const std::string& file_id);
  // `delete` is a C++ keyword.
  boost::asio::awaitable<morv_core::Json> delete_(const std::string& file_id);

 private:
  std::shared_ptr<Transport> transport_;
};

}  // namespace platform::anthropic
