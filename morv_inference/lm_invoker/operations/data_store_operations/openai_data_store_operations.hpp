// The data-store namespace of the OpenAI Responses invoker (and the Azure
// one): OpenAI vector stores.
//
//   const Json config = {{"name", "docs"}};
//   AttachmentStore store = co_await invoker->data_store().create(config);
//   co_await invoker->data_store().add_file(store, *attachment);
//
// `add_file` uploads the attachment (purpose "assistants"), attaches it to the
// store, then asks for its processing status at once and every
// `status_check_interval` seconds (a timer on the caller's executor) until
// the provider finished. The wait runs under the invoker's retry policy,
// whose timeout (30 seconds by default) ends a wait that never finishes; a
// cancelled caller stops it at once. Nothing is undone after a failure: the
// uploaded file stays stored and attached. Stores carry provider "openai" and
// every other field of the provider's record in `metadata`. `list` reads the
// first page only.
//
// Throws: the OpenAI client's errors unchanged (the family is not guarded);
// `exceptions::FileOperationError` "File processing <status>: <message>"
// (class name the invoker's, debug info "file_id", "vector_store_id",
// "status", "error_code", "error_message") when processing ends "failed" or
// "cancelled"; `morv_core::TimeoutError` when the policy's time runs out;
// `morv_core::TypeError` for `add_file` options repeating "vector_store_id"
// or "file_id" (after the upload).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/lm_invoker/operations/client_scope.hpp"
#include "morv_inference/lm_invoker/operations/data_store_operations/data_store_operations.hpp"

namespace platform::openai {
class AsyncOpenAI;
}  // namespace platform::openai

namespace morv_inference::lm_invoker::operations {

// The Files API purpose of a file meant for a vector store.
inline constexpr std::string_view VECTOR_STORE_FILE_PURPOSE = "assistants";

class OpenAIDataStoreOperations : public DataStoreOperations {
 public:
  OpenAIDataStoreOperations(BaseLMInvoker& invoker,
                            ClientScope<platform::openai::AsyncOpenAI> scope);

  std::string class_name() const override { return "OpenAIDataStoreOperations"; }
  const SupportedMethods& supported_methods() const override;

  boost::asio::awaitable<schema::AttachmentStore> create(
      morv_core::Json kwargs = morv_core::Json::object()) override;
  boost::asio::awaitable<std::vector<schema::AttachmentStore>> list() override;
  boost::asio::awaitable<void> delete_(const schema::AttachmentStore& data_store) override;
  boost::asio::awaitable<void> add_file(
      const schema::AttachmentStore& data_store, const schema::attachment::Attachment& file,
      morv_core::Json kwargs = morv_core::Json::object()) override;

  // Seconds between two status requests of `add_file`; ValueError for a
  // negative or non-finite number.
  void set_status_check_interval(double seconds);

  // Waits until the attached file (a vector-store file record) is processed.
  boost::asio::awaitable<void> _await_add_file_operation(platform::openai::AsyncOpenAI& client,
                                                         const morv_core::Json& file);
  static schema::AttachmentStore _create_attachment_store(const morv_core::Json& file_search_store);

 private:
  ClientScope<platform::openai::AsyncOpenAI> scope_;
  double status_check_interval_ = UPLOAD_FILE_STATUS_CHECK_INTERVAL;
};

}  // namespace morv_inference::lm_invoker::operations
