// The file namespace of the Anthropic invoker: the Files API (beta).
//
//   UploadedAttachment stored = co_await invoker->file().upload(*attachment);
//   Attachment content = co_await invoker->file().download(stored.id);
//
// Records carry provider "anthropic", the provider's id and MIME type; every
// other field of the provider's record is in `metadata` under its own name.
// `list` follows every page. `download` streams the content into the
// attachment's buffer, bounded by the client's body limit, and detects its
// type from the bytes. Every operation enters the invoker's client scope once
// and logs one info line after the provider call succeeded.
//
// Throws: `exceptions::FileOperationError` "[AnthropicFileOperations] Failed
// to execute `file.<operation>()`: ..." for every failure, with the failure
// as its nested cause; cancellation passes unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/operations/client_scope.hpp"
#include "morv_inference/lm_invoker/operations/file_operations/file_operations.hpp"

namespace platform::anthropic {
class AsyncAnthropic;
}  // namespace platform::anthropic

namespace morv_inference::lm_invoker::operations {

class AnthropicFileOperations : public FileOperations {
 public:
  AnthropicFileOperations(BaseLMInvoker& invoker,
                          ClientScope<platform::anthropic::AsyncAnthropic> scope);

  std::string class_name() const override { return "AnthropicFileOperations"; }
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

  ClientScope<platform::anthropic::AsyncAnthropic> scope_;
};

}  // namespace morv_inference::lm_invoker::operations
