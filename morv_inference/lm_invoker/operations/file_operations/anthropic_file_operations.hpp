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
#include "morv_inference/lm_invoker/operations/file_operations/provider_file_operations.hpp"

namespace platform::anthropic {
class AsyncAnthropic;
}  // namespace platform::anthropic

namespace morv_inference::lm_invoker::operations {

class AnthropicFileOperations : public ProviderFileOperations {
 public:
  AnthropicFileOperations(BaseLMInvoker& invoker,
                          ClientScope<platform::anthropic::AsyncAnthropic> scope);

  std::string class_name() const override { return "AnthropicFileOperations"; }

  // One provider file record as the library's record.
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
  ClientScope<platform::anthropic::AsyncAnthropic> scope_;
};

}  // namespace morv_inference::lm_invoker::operations
