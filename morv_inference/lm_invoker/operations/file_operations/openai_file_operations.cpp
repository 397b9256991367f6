#include "morv_inference/lm_invoker/operations/file_operations/openai_file_operations.hpp"

#include "morv_core/python_repr.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "morv_inference/lm_invoker/wire/openai.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/files.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_core::Json;
using morv_core::py_repr_str;
using schema::attachment::Attachment;
using schema::attachment::UploadedAttachment;
using OpenAIClientRef = platform::openai::AsyncOpenAI&;

OpenAIFileOperations::OpenAIFileOperations(BaseLMInvoker& invoker,
                                           ClientScope<platform::openai::AsyncOpenAI> scope)
    : FileOperations(invoker), scope_(std::move(scope)) {}

const SupportedMethods& OpenAIFileOperations::supported_methods() const {
  static const SupportedMethods kSupported{"upload", "retrieve", "list", "delete", "download"};
  return kSupported;
}

UploadedAttachment OpenAIFileOperations::_create_uploaded_attachment(const Json& file) {
  UploadedAttachment record(internal::member_text(file, wire::openai::Key::ID),
                            schema::ModelProvider::kOpenAI);
  record.metadata = internal::without_keys(file, {wire::openai::Key::ID});
  return record;
}

boost::asio::awaitable<UploadedAttachment> OpenAIFileOperations::upload(const Attachment& file) {
  return guarded("upload", upload_unguarded(file));
}

boost::asio::awaitable<std::vector<UploadedAttachment>> OpenAIFileOperations::list() {
  return guarded("list", list_unguarded());
}

boost::asio::awaitable<UploadedAttachment> OpenAIFileOperations::retrieve(std::string file_id) {
  return guarded("retrieve", retrieve_unguarded(std::move(file_id)));
}

boost::asio::awaitable<Attachment> OpenAIFileOperations::download(std::string file_id) {
  return guarded("download", download_unguarded(std::move(file_id)));
}

boost::asio::awaitable<void> OpenAIFileOperations::delete_(const UploadedAttachment& file) {
  return guarded("delete", delete_unguarded(file));
}

boost::asio::awaitable<UploadedAttachment> OpenAIFileOperations::upload_unguarded(
    const Attachment& file) {
  Json record;
  co_await scope_([&](OpenAIClientRef client) -> boost::asio::awaitable<void> {
    platform::openai::FileUpload upload{file.filename, file.mime_type, file.data};
    std::string purpose(wire::openai::InputType::USER_DATA);
    record = co_await client.files().create(std::move(upload), std::move(purpose));
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Uploaded file with ID: " + py_repr_str(internal::member_text(record, "id")) + ".");
  co_return _create_uploaded_attachment(record);
}

boost::asio::awaitable<std::vector<UploadedAttachment>> OpenAIFileOperations::list_unguarded() {
  std::vector<Json> records;
  co_await scope_([&](OpenAIClientRef client) -> boost::asio::awaitable<void> {
    records = co_await client.files().list();
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Found " + std::to_string(records.size()) + " files.");
  std::vector<UploadedAttachment> files;
  files.reserve(records.size());
  for (const Json& record : records) {
    files.push_back(_create_uploaded_attachment(record));
  }
  co_return files;
}

boost::asio::awaitable<UploadedAttachment> OpenAIFileOperations::retrieve_unguarded(
    std::string file_id) {
  Json record;
  co_await scope_([&](OpenAIClientRef client) -> boost::asio::awaitable<void> {
    record = co_await client.files().retrieve(file_id);
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Retrieved file with ID: " + py_repr_str(file_id) + ".");
  co_return _create_uploaded_attachment(record);
}

boost::asio::awaitable<Attachment> OpenAIFileOperations::download_unguarded(std::string file_id) {
  std::string content;
  co_await scope_([&](OpenAIClientRef client) -> boost::asio::awaitable<void> {
    platform::http::ByteStream body = co_await client.files().content(file_id);
    content = co_await internal::read_bounded(std::move(body));
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Downloaded content for file with ID: " + py_repr_str(file_id) + ".");
  co_return std::move(*Attachment::from_bytes(std::move(content)));
}

boost::asio::awaitable<void> OpenAIFileOperations::delete_unguarded(
    const UploadedAttachment& file) {
  co_await scope_([&](OpenAIClientRef client) -> boost::asio::awaitable<void> {
    co_await client.files().delete_(file.id);
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Deleted file with ID: " + py_repr_str(file.id) + ".");
}

}  // namespace morv_inference::lm_invoker::operations
