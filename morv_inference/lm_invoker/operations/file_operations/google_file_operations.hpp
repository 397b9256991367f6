// The file namespace of the Google invoker: the Gen AI files service
// (Gemini Developer API only).
//
//   UploadedAttachment stored = co_await invoker->file().upload(*attachment);
//   // stored.url is the file's URI, which a later request names
//   co_await invoker->file().delete_(stored);
//
// `upload` sends the bytes with their MIME type (never the file name) and
// returns once the service has processed the file: it re-reads the record
// every `status_check_interval` seconds, on a timer of the caller's executor,
// until its state is ACTIVE or FAILED, under the invoker's retry policy, whose
// timeout ends a wait that never finishes (the stored file stays). Records
// carry provider "google", the file's name as `id`, its URI as `url`, and
// every other field (client-library names) in `metadata`. `list` returns the
// listing's first page. There is no download. Under Vertex AI authentication
// `supported_methods` is empty and every operation fails before any request.
// The invoker's automatic upload of large inputs uploads through this
// namespace.
//
// Throws: `exceptions::FileOperationError` "Failed to upload file with ID:
// '<name>': <error or "Unknown error">" for a file that ends FAILED, "File
// operations are not supported with Google Vertex AI authentication.", and
// "[GoogleFileOperations] Failed to execute `file.<operation>()`: ..." for
// every other failure, with it as the nested cause; cancellation passes
// unchanged; `download` raises `exceptions::OperationUnsupportedError`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/lm_invoker/operations/client_scope.hpp"
#include "morv_inference/lm_invoker/operations/file_operations/file_operations.hpp"

namespace platform::google_genai {
class Client;
}  // namespace platform::google_genai

namespace morv_inference::lm_invoker::operations {

class GoogleFileOperations : public FileOperations {
 public:
  // `is_vertex`: the invoker authenticates for Vertex AI (fixed for its
  // lifetime).
  GoogleFileOperations(BaseLMInvoker& invoker, ClientScope<platform::google_genai::Client> scope,
                       bool is_vertex,
                       double status_check_interval = UPLOAD_FILE_STATUS_CHECK_INTERVAL);

  std::string class_name() const override { return "GoogleFileOperations"; }
  const SupportedMethods& supported_methods() const override;

  boost::asio::awaitable<schema::attachment::UploadedAttachment> upload(
      const schema::attachment::Attachment& file) override;
  boost::asio::awaitable<std::vector<schema::attachment::UploadedAttachment>> list() override;
  boost::asio::awaitable<schema::attachment::UploadedAttachment> retrieve(
      std::string file_id) override;
  boost::asio::awaitable<void> delete_(const schema::attachment::UploadedAttachment& file) override;

  // One provider file record as the library's record.
  static schema::attachment::UploadedAttachment _create_uploaded_attachment(
      const morv_core::Json& file);

 protected:
  void _validate_auth() const;
  // The record once its state is ACTIVE or FAILED; tested before the first
  // sleep.
  boost::asio::awaitable<morv_core::Json> _await_upload_file_operation(
      platform::google_genai::Client& client, const morv_core::Json& file) const;

 private:
  boost::asio::awaitable<schema::attachment::UploadedAttachment> upload_unguarded(
      const schema::attachment::Attachment& file);
  boost::asio::awaitable<std::vector<schema::attachment::UploadedAttachment>> list_unguarded();
  boost::asio::awaitable<schema::attachment::UploadedAttachment> retrieve_unguarded(
      std::string file_id);
  boost::asio::awaitable<void> delete_unguarded(const schema::attachment::UploadedAttachment& file);

  ClientScope<platform::google_genai::Client> scope_;
  bool is_vertex_;
  double status_check_interval_;
};

}  // namespace morv_inference::lm_invoker::operations
