/*
 * Supplies the Anthropic calls behind the shared file operations. The record methods return what
 * the provider sent, as raw JSON or text, and the converter handed to the base class at
 * construction turns a file record into an UploadedAttachment. Each method enters the client scope
 * once for its single provider call.
 */
#include "morv_inference/lm_invoker/operations/file_operations/anthropic_file_operations.hpp"

#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "morv_inference/lm_invoker/wire/anthropic.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/anthropic/files.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_inference::internal::required_text;

using morv_core::Json;
using schema::attachment::Attachment;
using schema::attachment::UploadedAttachment;
using AnthropicFilesClientRef = platform::anthropic::AsyncAnthropic&;

AnthropicFileOperations::AnthropicFileOperations(
    BaseLMInvoker& invoker, ClientScope<platform::anthropic::AsyncAnthropic> scope)
    : ProviderFileOperations(invoker, &_create_uploaded_attachment, ListingRead::kWhileListing),
      scope_(std::move(scope)) {}

// The id and MIME type become fields of their own and are dropped from the metadata, so neither is
// held twice; the rest of the record stays there.
UploadedAttachment AnthropicFileOperations::_create_uploaded_attachment(const Json& file) {
  UploadedAttachment record(required_text(file, wire::anthropic::Key::ID),
                            schema::ModelProvider::kAnthropic);
  record.mime_type = required_text(file, wire::anthropic::Key::MIME_TYPE);
  record.metadata =
      internal::without_keys(file, {wire::anthropic::Key::ID, wire::anthropic::Key::MIME_TYPE});
  return record;
}

// This is a plain function that returns the awaitable, and the lambda holds the file by reference.
// The attachment and this object, whose scope is also used by reference, must therefore live until
// the awaitable has finished.
boost::asio::awaitable<Json> AnthropicFileOperations::_upload_record(const Attachment& file) {
  return call_in_scope<Json>(
      scope_, [&file](AnthropicFilesClientRef client) -> boost::asio::awaitable<Json> {
        platform::anthropic::FileUpload upload{file.filename, file.mime_type, file.data};
        co_return co_await client.beta_files().upload(std::move(upload));
      });
}

boost::asio::awaitable<std::vector<Json>> AnthropicFileOperations::_list_records() {
  return call_in_scope<std::vector<Json>>(
      scope_, [](AnthropicFilesClientRef client) -> boost::asio::awaitable<std::vector<Json>> {
        co_return co_await client.beta_files().list();
      });
}

boost::asio::awaitable<Json> AnthropicFileOperations::_retrieve_record(const std::string& file_id) {
  return call_in_scope<Json>(
      scope_, [&file_id](AnthropicFilesClientRef client) -> boost::asio::awaitable<Json> {
        co_return co_await client.beta_files().retrieve_metadata(file_id);
      });
}

boost::asio::awaitable<std::string> AnthropicFileOperations::_download_content(
    const std::string& file_id) {
  return call_in_scope<std::string>(
      scope_, [&file_id](AnthropicFilesClientRef client) -> boost::asio::awaitable<std::string> {
        // The stream is read to a string before the scope leaves, because an ephemeral client is
        // closed at that point and the body could no longer be read from it.
        platform::http::ByteStream body = co_await client.beta_files().download(file_id);
        co_return co_await internal::read_bounded(std::move(body));
      });
}

boost::asio::awaitable<void> AnthropicFileOperations::_delete_record(const std::string& file_id) {
  // The call gives no result, so the scope is awaited directly; call_in_scope needs a result type
  // that can be default-constructed, which void can't offer.
  co_await scope_([&file_id](AnthropicFilesClientRef client) -> boost::asio::awaitable<void> {
    co_await client.beta_files().delete_(file_id);
  });
}

}  // namespace morv_inference::lm_invoker::operations
