// The file namespace of the xAI invoker: the xAI file store over gRPC.
//
//   UploadedAttachment stored = co_await invoker->file().upload(*attachment);
//   Attachment content = co_await invoker->file().download(stored.id);
//   co_await invoker->file().delete_(stored);
//
// Records carry provider "xai", the provider's id, and as `metadata` exactly
// "filename", "size" and "created_at" (Unix seconds) of the provider's
// record. An upload sends the attachment's file name and bytes, never its
// MIME type. `list` returns the service's first page only (up to 100 files).
// `download` appends the content's pieces to the new attachment's buffer as
// they arrive, refuses a file past the store's size limit, and detects the
// type from the bytes; the stored file's own name is not used.
//
// Every operation runs inside the scope it was given once: the xAI invoker
// hands a scope that builds a new client from its client parameters, whatever
// the lifecycle of its own calls, and closes it on every path out. One info
// line is logged after each provider call that succeeded.
//
// Throws: `exceptions::FileOperationError` "[XAIFileOperations] Failed to
// execute `file.<operation>()`: ..." for every failure, with the failure as
// its nested cause; cancellation passes unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/operations/client_scope.hpp"
#include "morv_inference/lm_invoker/operations/file_operations/provider_file_operations.hpp"

namespace platform::xai {
class AsyncClient;
}  // namespace platform::xai

namespace morv_inference::lm_invoker::operations {

class XAIFileOperations : public ProviderFileOperations {
 public:
  XAIFileOperations(BaseLMInvoker& invoker, ClientScope<platform::xai::AsyncClient> scope);

  std::string class_name() const override { return "XAIFileOperations"; }

  // One file record of the xAI client ({"id", "filename", "size",
  // "created_at", ...}) as the library's record.
  static schema::attachment::UploadedAttachment _create_uploaded_attachment(
      const morv_core::Json& file);

 protected:
  boost::asio::awaitable<morv_core::Json> _upload_record(
      const schema::attachment::Attachment& file) override;
  boost::asio::awaitable<std::vector<morv_core::Json>> _list_records() override;
  boost::asio::awaitable<morv_core::Json> _retrieve_record(const std::string& file_id) override;
  boost::asio::awaitable<std::string> _download_content(const std::string& file_id) override;
  boost::asio::awaitable<void> _delete_record(const std::string& file_id) override;

 private:
  ClientScope<platform::xai::AsyncClient> scope_;
};

}  // namespace morv_inference::lm_invoker::operations
