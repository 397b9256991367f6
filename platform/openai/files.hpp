// The OpenAI Files API: upload (multipart), list, retrieve, download, delete.
//
//   FileUpload notes{"notes.txt", "text/plain", bytes};
//   Json file = co_await client.files().create(std::move(notes), "user_data");
//   std::vector<Json> all = co_await client.files().list();   // every page
//   http::ByteStream content = co_await client.files().content(file["id"]);
//   co_await client.files().delete_(file["id"]);
//
// Records are the service's JSON objects as sent. Identifiers are sent as one
// escaped path segment each, so no identifier reaches another path.
//
// Throws: the errors of errors.hpp; "openai.APIConnectionError" for a
// listing whose next page repeats a cursor it already followed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/provider/files_api.hpp"

namespace platform::openai {

class Transport;

// One file part of a multipart upload (see platform/http/files_api.hpp).
using FileUpload = provider::FileUpload;

class Files {
 public:
  explicit Files(std::shared_ptr<Transport> transport);

  boost::asio::awaitable<morv_core::Json> create(FileUpload file, std::string purpose);
  // One page: {"data": [...], "has_more": ..., ...}.
  boost::asio::awaitable<morv_core::Json> list_page(std::optional<std::string> after = {});
  // Every stored file, following the pages.
  boost::asio::awaitable<std::vector<morv_core::Json>> list();
  boost::asio::awaitable<morv_core::Json> retrieve(const std::string& file_id);
  // The file's bytes as they arrive.
  boost::asio::awaitable<http::ByteStream> content(const std::string& file_id);
  // `delete` is a C++ keyword.
  boost::asio::awaitable<morv_core::Json> delete_(const std::string& file_id);

 private:
  std::shared_ptr<Transport> transport_;
};

}  // namespace platform::openai
