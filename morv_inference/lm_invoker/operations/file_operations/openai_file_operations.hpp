// The file namespace of the OpenAI Responses invoker (and the Azure one): the
// OpenAI Files API.
//
//   UploadedAttachment stored = co_await invoker->file().upload(*attachment);  // "user_data"
//   Attachment content = co_await invoker->file().download(stored.id);
//
// Records carry provider "openai" and the provider's id; every other field of
// the provider's record is in `metadata` under its own name. `list` follows
// every page. `download` streams the content into the attachment's buffer,
// bounded by the client's body limit, and detects its type from the bytes.
// Every operation enters the invoker's client scope once and logs one info
// line after the provider call succeeded.
//
// Throws: `exceptions::FileOperationError` "[OpenAIFileOperations] Failed to
// execute `file.<operation>()`: ..." for every failure, with the failure as
// its nested cause; cancellation passes unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/operations/client_scope.hpp"
#include "morv_inference/lm_invoker/operations/file_operations/file_operations.hpp"

namespace platform::openai {
class AsyncOpenAI;
}  // namespace platform::openai

namespace morv_inference::lm_invoker::operations {

class OpenAIFileOperations : public FileOperations {
 public:
  OpenAIFileOperations(BaseLMInvoker& invoker, ClientScope<platform::openai::AsyncOpenAI> scope);

  std::string class_name() const override { return "OpenAIFileOperations"; }
  const SupportedMethods& supported_methods() const override;

  boost::asio::awaitable<schema::attachment::UploadedAttachment> upload(
      const schema::attachment::Attachment& file) override;
  boost::asio::awaitable<std::vector<schema::attachment::UploadedAttachment>> list() override;
  boost::asio::awaitable<schema::attachment::UploadedAttachment> retrieve(
      std::string file_id) override;
  boost::asio::awaitable<schema::attachment::Attachment> download(std::string file_id) override;
  boost::asio::awaitable<void> delete_(const schema::attachment::UploadedAttachment& file) override;

  // One provider file record as the library's record.
  static schema::attachment::UploadedAttachment _create_uploaded_attachment(
      const morv_core::Json& file);

 private:
  boost::asio::awaitable<schema::attachment::UploadedAttachment> upload_unguarded(
      const schema::attachment::Attachment& file);
  boost::asio::awaitable<std::vector<schema::attachment::UploadedAttachment>> list_unguarded();
  boost::asio::awaitable<schema::attachment::UploadedAttachment> retrieve_unguarded(
      std::string file_id);
  boost::asio::awaitable<schema::attachment::Attachment> download_unguarded(std::string file_id);
  boost::asio::awaitable<void> delete_unguarded(const schema::attachment::UploadedAttachment& file);

  ClientScope<platform::openai::AsyncOpenAI> scope_;
};

}  // namespace morv_inference::lm_invoker::operations
