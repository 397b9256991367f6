// The data-store namespace of the Google invoker: the Gen AI service's
// file-search stores, which its data-store native tool searches.
//
//   const Json config = {{"display_name", "docs"}};
//   AttachmentStore store = co_await invoker->data_store().create(config);
//   co_await invoker->data_store().add_file(store, *attachment);  // returns once imported
//   co_await invoker->data_store().delete_(store);                // documents too
//
// Stores carry the store's resource name as `id`, provider "google", and
// every other field (client-library names) in `metadata`. `create` sends its
// keyword arguments as the store's configuration; `list` reads one page.
// `add_file` uploads the bytes with their MIME type and the keyword arguments
// as the import's configuration, then reads the import operation every
// `status_check_interval` seconds (a timer on the caller's executor) until it
// is done, under the invoker's retry policy, whose timeout ends a wait that
// never finishes; a cancelled caller stops it at once. An import that ends
// with an error fails the call; nothing is undone. Every operation uses a
// client of its own, closed when it ends.
//
// Throws: the Gen AI client's errors unchanged (the family is not guarded);
// `exceptions::FileOperationError` "Failed to add file to data store with ID:
// '<id>': <error message>" for an import that ended with an error;
// `morv_core::TimeoutError` when the policy's time runs out;
// `morv_core::TypeError` for an `add_file` keyword named "mime_type", before
// anything is sent.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/lm_invoker/operations/client_scope.hpp"
#include "morv_inference/lm_invoker/operations/data_store_operations/data_store_operations.hpp"

namespace platform::google_genai {
class Client;
}  // namespace platform::google_genai

namespace morv_inference::lm_invoker::operations {

class GoogleDataStoreOperations : public DataStoreOperations {
 public:
  GoogleDataStoreOperations(BaseLMInvoker& invoker,
                            ClientScope<platform::google_genai::Client> scope,
                            double status_check_interval = UPLOAD_FILE_STATUS_CHECK_INTERVAL);

  std::string class_name() const override { return "GoogleDataStoreOperations"; }
  const SupportedMethods& supported_methods() const override;

  boost::asio::awaitable<schema::AttachmentStore> create(
      morv_core::Json kwargs = morv_core::Json::object()) override;
  boost::asio::awaitable<std::vector<schema::AttachmentStore>> list() override;
  boost::asio::awaitable<void> delete_(const schema::AttachmentStore& data_store) override;
  boost::asio::awaitable<void> add_file(
      const schema::AttachmentStore& data_store, const schema::attachment::Attachment& file,
      morv_core::Json kwargs = morv_core::Json::object()) override;

  static schema::AttachmentStore _create_attachment_store(const morv_core::Json& file_search_store);

 protected:
  // The operation once it is done; tested before the first sleep.
  boost::asio::awaitable<morv_core::Json> _await_add_file_operation(
      platform::google_genai::Client& client, const morv_core::Json& operation) const;

 private:
  ClientScope<platform::google_genai::Client> scope_;
  double status_check_interval_;
};

}  // namespace morv_inference::lm_invoker::operations
