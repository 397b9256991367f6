#include "morv_inference/lm_invoker/operations/file_operations/xai_file_operations.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "morv_inference/lm_invoker/wire/xai.hpp"
#include "platform/xai/client.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_core::Json;
using morv_core::py_repr_str;
using schema::attachment::Attachment;
using schema::attachment::UploadedAttachment;
using XAIFilesClientRef = platform::xai::AsyncClient&;

namespace xai_files_detail {

// A member of the client's file record, as the client gives it.
const Json& record_member(const Json& file, std::string_view name) {
  const auto found = file.is_object() ? file.find(std::string(name)) : file.end();
  if (found == file.end()) {
    throw morv_core::KeyError("'" + std::string(name) + "'");
  }
  return *found;
}

}  // namespace xai_files_detail

XAIFileOperations::XAIFileOperations(BaseLMInvoker& invoker,
                                     ClientScope<platform::xai::AsyncClient> scope)
    : FileOperations(invoker), scope_(std::move(scope)) {}

const SupportedMethods& XAIFileOperations::supported_methods() const {
  static const SupportedMethods kSupported{"upload", "retrieve", "list", "delete", "download"};
  return kSupported;
}

UploadedAttachment XAIFileOperations::_create_uploaded_attachment(const Json& file) {
  using wire::xai::Key;
  UploadedAttachment record(internal::member_text(file, Key::ID), schema::ModelProvider::kXAI);
  Json metadata = Json::object();
  for (const std::string_view name : {Key::FILENAME, Key::SIZE, Key::CREATED_AT}) {
    metadata[std::string(name)] = xai_files_detail::record_member(file, name);
  }
  record.metadata = std::move(metadata);
  return record;
}

boost::asio::awaitable<UploadedAttachment> XAIFileOperations::upload(const Attachment& file) {
  return guarded("upload", upload_unguarded(file));
}

boost::asio::awaitable<std::vector<UploadedAttachment>> XAIFileOperations::list() {
  return guarded("list", list_unguarded());
}

boost::asio::awaitable<UploadedAttachment> XAIFileOperations::retrieve(std::string file_id) {
  return guarded("retrieve", retrieve_unguarded(std::move(file_id)));
}

boost::asio::awaitable<Attachment> XAIFileOperations::download(std::string file_id) {
  return guarded("download", download_unguarded(std::move(file_id)));
}

boost::asio::awaitable<void> XAIFileOperations::delete_(const UploadedAttachment& file) {
  return guarded("delete", delete_unguarded(file));
}

boost::asio::awaitable<UploadedAttachment> XAIFileOperations::upload_unguarded(
    const Attachment& file) {
  Json record;
  co_await scope_([&](XAIFilesClientRef client) -> boost::asio::awaitable<void> {
    // The service takes a name and bytes only: the MIME type has no field.
    record = co_await client.upload_file(file.filename, file.data);
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Uploaded file with ID: " + py_repr_str(internal::member_text(record, wire::xai::Key::ID)) +
      ".");
  co_return _create_uploaded_attachment(record);
}

boost::asio::awaitable<std::vector<UploadedAttachment>> XAIFileOperations::list_unguarded() {
  Json listed;
  co_await scope_([&](XAIFilesClientRef client) -> boost::asio::awaitable<void> {
    listed = co_await client.list_files();
  });
  const Json& records = xai_files_detail::record_member(listed, "data");
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Found " + std::to_string(records.size()) + " files.");
  std::vector<UploadedAttachment> files;
  files.reserve(records.size());
  for (const Json& record : records) {
    files.push_back(_create_uploaded_attachment(record));
  }
  co_return files;
}

boost::asio::awaitable<UploadedAttachment> XAIFileOperations::retrieve_unguarded(
    std::string file_id) {
  Json record;
  co_await scope_([&](XAIFilesClientRef client) -> boost::asio::awaitable<void> {
    record = co_await client.retrieve_file(file_id);
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Retrieved file with ID: " + py_repr_str(file_id) + ".");
  co_return _create_uploaded_attachment(record);
}

boost::asio::awaitable<Attachment> XAIFileOperations::download_unguarded(std::string file_id) {
  std::string content;
  co_await scope_([&](XAIFilesClientRef client) -> boost::asio::awaitable<void> {
    content = co_await client.retrieve_file_content(file_id);
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Downloaded content for file with ID: " + py_repr_str(file_id) + ".");
  co_return std::move(*Attachment::from_bytes(std::move(content)));
}

boost::asio::awaitable<void> XAIFileOperations::delete_unguarded(const UploadedAttachment& file) {
  co_await scope_([&](XAIFilesClientRef client) -> boost::asio::awaitable<void> {
    co_await client.delete_file(file.id);
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Deleted file with ID: " + py_repr_str(file.id) + ".");
}

}  // namespace morv_inference::lm_invoker::operations
