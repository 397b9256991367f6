// The file-search stores of the Gen AI client (Gemini Developer API only):
// the retrieval stores that the file-search tool reads.
//
//   const Json store_config = {{"display_name", "docs"}};
//   Json store = co_await client.file_search_stores().create(store_config);
//   const Json upload_config = {{"mime_type", "text/plain"}};
//   Json op = co_await client.file_search_stores().upload_to_file_search_store(
//       store["name"], bytes, upload_config);
//   while (op["done"] != true) op = co_await client.operations().get(op["name"]);
//
// Records come back as the service sends them ({"name": "fileSearchStores/...",
// "displayName", "createTime", ...}). `create` sends its configuration as the
// new store's fields. The upload speaks the resumable protocol; its
// configuration announces the bytes' "mime_type" and carries any further
// field of the import ("display_name", "custom_metadata",
// "chunking_config"); its answer is the long-running import operation.
// `delete_` with `force` also removes the documents a store holds.
//
// Throws: `morv_core::ValueError` for a name that is not
// "fileSearchStores/<id>" and for an upload configuration without a
// "mime_type" text; "google.genai.errors.APIError" for an answer that is no
// record; the client's status and transport errors.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "morv_core/json.hpp"
#include "platform/google_genai/resources.hpp"

namespace platform::google_genai {

class Client;

class FileSearchStores {
 public:
  explicit FileSearchStores(Client& client) : client_(client) {}

  boost::asio::awaitable<morv_core::Json> create(morv_core::Json config);
  boost::asio::awaitable<Page> list(ListConfig config = {});
  // `delete` is a C++ keyword.
  boost::asio::awaitable<void> delete_(std::string name, bool force);
  boost::asio::awaitable<morv_core::Json> upload_to_file_search_store(std::string name,
                                                                      std::string data,
                                                                      morv_core::Json config);

 private:
  Client& client_;
};

}  // namespace platform::google_genai
