// The OpenAI Vector Stores API and the files attached to a store.
//
//   const Json params = {{"name", "docs"}};
//   Json store = co_await client.vector_stores().create(params);
//   Json attached = co_await client.vector_stores().files().create(store["id"], file_id);
//   Json state = co_await client.vector_stores().files().retrieve(store["id"], file_id);
//
// Every request carries "OpenAI-Beta: assistants=v2", which the service asks
// of this API. Records are the service's JSON objects as sent; identifiers
// are sent as one escaped path segment each.
//
// Throws: the errors of errors.hpp.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "morv_core/json.hpp"

namespace platform::openai {

class Transport;

class VectorStoreFiles {
 public:
  explicit VectorStoreFiles(std::shared_ptr<Transport> transport);

  // `params` are further members of the body ("attributes",
  // "chunking_strategy", ...).
  boost::asio::awaitable<morv_core::Json> create(
      const std::string& vector_store_id, std::string file_id,
      morv_core::Json params = morv_core::Json::object());
  boost::asio::awaitable<morv_core::Json> retrieve(const std::string& vector_store_id,
                                                   const std::string& file_id);

 private:
  std::shared_ptr<Transport> transport_;
};

class VectorStores {
 public:
  explicit VectorStores(std::shared_ptr<Transport> transport);

  boost::asio::awaitable<morv_core::Json> create(
      morv_core::Json params = morv_core::Json::object());
  // The first page of stores: {"data": [...], ...}.
  boost::asio::awaitable<morv_core::Json> list();
  boost::asio::awaitable<morv_core::Json> delete_(const std::string& vector_store_id);
  VectorStoreFiles& files() noexcept { return files_; }

 private:
  std::shared_ptr<Transport> transport_;
  VectorStoreFiles files_;
};

}  // namespace platform::openai
