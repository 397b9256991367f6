/*
 * Runs the five file operations in one shared shape: a public method wraps its `_unguarded`
 * coroutine in the guard, and that coroutine awaits a provider hook, logs, and converts the result
 * with the reader given at construction. The hooks know nothing of logging or conversion, so the
 * order of those steps is decided here alone.
 */
#include "morv_inference/lm_invoker/operations/file_operations/provider_file_operations.hpp"

#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_inference::internal::required_text;

using morv_core::Json;
using morv_core::py_repr_str;
using schema::attachment::Attachment;
using schema::attachment::UploadedAttachment;

ProviderFileOperations::ProviderFileOperations(BaseLMInvoker& invoker, RecordReader read_record,
                                               ListingRead listing_read)
    : FileOperations(invoker), read_record_(read_record), listing_read_(listing_read) {}

const SupportedMethods& ProviderFileOperations::supported_methods() const {
  static const SupportedMethods kSupported{"upload", "retrieve", "list", "delete", "download"};
  return kSupported;
}

// The attachment travels by reference into a coroutine that starts only when awaited, so the
// caller must keep it alive until then and through the upload.
boost::asio::awaitable<UploadedAttachment> ProviderFileOperations::upload(const Attachment& file) {
  return guarded("upload", upload_unguarded(file));
}

boost::asio::awaitable<std::vector<UploadedAttachment>> ProviderFileOperations::list() {
  return guarded("list", list_unguarded());
}

boost::asio::awaitable<UploadedAttachment> ProviderFileOperations::retrieve(std::string file_id) {
  return guarded("retrieve", retrieve_unguarded(std::move(file_id)));
}

boost::asio::awaitable<Attachment> ProviderFileOperations::download(std::string file_id) {
  return guarded("download", download_unguarded(std::move(file_id)));
}

boost::asio::awaitable<void> ProviderFileOperations::delete_(const UploadedAttachment& file) {
  return guarded("delete", delete_unguarded(file));
}

// The success line comes before the records are read, so a record the library
// cannot read fails the operation after its line.
boost::asio::awaitable<UploadedAttachment> ProviderFileOperations::upload_unguarded(
    const Attachment& file) {
  const Json record = co_await _upload_record(file);
  // The id is needed for the line itself, so a record without one fails here, before anything is
  // logged, although the provider call has already succeeded.
  log_info("Uploaded file with ID: " + py_repr_str(required_text(record, "id")) + ".");
  co_return read_record_(record);
}

boost::asio::awaitable<std::vector<UploadedAttachment>> ProviderFileOperations::list_unguarded() {
  const std::vector<Json> records = co_await _list_records();
  std::vector<UploadedAttachment> files;
  files.reserve(records.size());
  const auto read_all = [&] {
    for (const Json& record : records) {
      files.push_back(read_record_(record));
    }
  };
  // With three records of which the last cannot be read, `kAfterLog` writes "Found 3 files." and
  // then fails, while `kWhileListing` fails with no line. The count comes from the raw records, so
  // it is the same in both modes.
  if (listing_read_ == ListingRead::kWhileListing) {
    read_all();
  }
  log_info("Found " + std::to_string(records.size()) + " files.");
  if (listing_read_ == ListingRead::kAfterLog) {
    read_all();
  }
  co_return files;
}

boost::asio::awaitable<UploadedAttachment> ProviderFileOperations::retrieve_unguarded(
    std::string file_id) {
  const Json record = co_await _retrieve_record(file_id);
  // Names the id the caller asked for, so the line does not depend on any field of the returned
  // record.
  log_info("Retrieved file with ID: " + py_repr_str(file_id) + ".");
  co_return read_record_(record);
}

boost::asio::awaitable<Attachment> ProviderFileOperations::download_unguarded(std::string file_id) {
  std::string content = co_await _download_content(file_id);
  log_info("Downloaded content for file with ID: " + py_repr_str(file_id) + ".");
  // Only the bytes are passed on, so the type has to be detected from them; the resulting
  // attachment is moved out into the value returned.
  co_return std::move(*Attachment::from_bytes(std::move(content)));
}

boost::asio::awaitable<void> ProviderFileOperations::delete_unguarded(
    const UploadedAttachment& file) {
  co_await _delete_record(file.id);
  log_info("Deleted file with ID: " + py_repr_str(file.id) + ".");
}

void ProviderFileOperations::log_info(const std::string& message) const {
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(message);
}

}  // namespace morv_inference::lm_invoker::operations
