#include "morv_inference/lm_invoker/operations/file_operations/anthropic_file_operations.hpp"

#include "morv_core/python_repr.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "morv_inference/lm_invoker/wire/anthropic.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/anthropic/files.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_core::Json;
using morv_core::py_repr_str;
using schema::attachment::Attachment;
using schema::attachment::UploadedAttachment;
using AnthropicFilesClientRef = platform::anthropic::AsyncAnthropic&;

AnthropicFileOperations::AnthropicFileOperations(
    BaseLMInvoker& invoker, ClientScope<platform::anthropic::AsyncAnthropic> scope)
    : FileOperations(invoker), scope_(std::move(scope)) {}

const SupportedMethods& AnthropicFileOperations::supported_methods() const {
  static const SupportedMethods kSupported{"upload", "list", "retrieve", "download", "delete"};
  return kSupported;
}

UploadedAttachment AnthropicFileOperations::_create_uploaded_attachment(const Json& file) {
  UploadedAttachment record(internal::member_text(file, wire::anthropic::Key::ID),
                            schema::ModelProvider::kAnthropic);
  record.mime_type = internal::member_text(file, wire::anthropic::Key::MIME_TYPE);
  record.metadata =
      internal::without_keys(file, {wire::anthropic::Key::ID, wire::anthropic::Key::MIME_TYPE});
  return record;
}

boost::asio::awaitable<UploadedAttachment> AnthropicFileOperations::upload(const Attachment& file) {
  return guarded("upload", upload_unguarded(file));
}

boost::asio::awaitable<std::vector<UploadedAttachment>> AnthropicFileOperations::list() {
  return guarded("list", list_unguarded());
}

boost::asio::awaitable<UploadedAttachment> AnthropicFileOperations::retrieve(std::string file_id) {
  return guarded("retrieve", retrieve_unguarded(std::move(file_id)));
}

boost::asio::awaitable<Attachment> AnthropicFileOperations::download(std::string file_id) {
  return guarded("download", download_unguarded(std::move(file_id)));
}

boost::asio::awaitable<void> AnthropicFileOperations::delete_(const UploadedAttachment& file) {
  return guarded("delete", delete_unguarded(file));
}

boost::asio::awaitable<UploadedAttachment> AnthropicFileOperations::upload_unguarded(
    const Attachment& file) {
  Json record;
  co_await scope_([&](AnthropicFilesClientRef client) -> boost::asio::awaitable<void> {
    platform::anthropic::FileUpload upload{file.filename, file.mime_type, file.data};
    record = co_await client.beta_files().upload(std::move(upload));
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Uploaded file with ID: " + py_repr_str(internal::member_text(record, "id")) + ".");
  co_return _create_uploaded_attachment(record);
}

boost::asio::awaitable<std::vector<UploadedAttachment>> AnthropicFileOperations::list_unguarded() {
  // Records are converted while the listing runs, so a bad record fails the
  // operation before anything is logged.
  std::vector<UploadedAttachment> files;
  co_await scope_([&](AnthropicFilesClientRef client) -> boost::asio::awaitable<void> {
    const std::vector<Json> records = co_await client.beta_files().list();
    for (const Json& record : records) {
      files.push_back(_create_uploaded_attachment(record));
    }
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Found " + std::to_string(files.size()) + " files.");
  co_return files;
}

boost::asio::awaitable<UploadedAttachment> AnthropicFileOperations::retrieve_unguarded(
    std::string file_id) {
  Json record;
  co_await scope_([&](AnthropicFilesClientRef client) -> boost::asio::awaitable<void> {
    record = co_await client.beta_files().retrieve_metadata(file_id);
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Retrieved file with ID: " + py_repr_str(file_id) + ".");
  co_return _create_uploaded_attachment(record);
}

boost::asio::awaitable<Attachment> AnthropicFileOperations::download_unguarded(
    std::string file_id) {
  std::string content;
  co_await scope_([&](AnthropicFilesClientRef client) -> boost::asio::awaitable<void> {
    platform::http::ByteStream body = co_await client.beta_files().download(file_id);
    content = co_await internal::read_bounded(std::move(body));
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Downloaded content for file with ID: " + py_repr_str(file_id) + ".");
  co_return std::move(*Attachment::from_bytes(std::move(content)));
}

boost::asio::awaitable<void> AnthropicFileOperations::delete_unguarded(
    const UploadedAttachment& file) {
  co_await scope_([&](AnthropicFilesClientRef client) -> boost::asio::awaitable<void> {
    co_await client.beta_files().delete_(file.id);
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Deleted file with ID: " + py_repr_str(file.id) + ".");
}

}  // namespace morv_inference::lm_invoker::operations
