// What the file namespaces of the providers whose store uploads, lists,
// retrieves, downloads and deletes (OpenAI, Anthropic, xAI) share: the five
// guarded operations, the conversion of each provider record, and the info
// line each logs once its provider call succeeded. A provider form supplies
// the provider calls, each run in its client scope, and its record reader.
// Each operation logs after its provider call succeeded and before it reads
// the provider's record, so a record the library cannot read fails the
// operation after the line (`list` may read first: `ListingRead`).
//
//   class OpenAIFileOperations : public ProviderFileOperations {
//     boost::asio::awaitable<Json> _upload_record(const Attachment& file) override;
//     // ...
//   };
//
// `download` detects the content's type from its bytes; the stored file's own
// name is not used.
//
// Throws: `exceptions::FileOperationError` "[<Class>] Failed to execute
// `file.<operation>()`: ..." for every failure of a provider call or of its
// record, with the failure as its nested cause; cancellation passes unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/operations/file_operations/file_operations.hpp"

namespace morv_inference::lm_invoker::operations {

class ProviderFileOperations : public FileOperations {
 public:
  // One provider file record as the library's record.
  using RecordReader = schema::attachment::UploadedAttachment (*)(const morv_core::Json& file);

  // When `list` reads the provider's records: after its "Found" line, or
  // before it, so that a record the library cannot read fails the listing
  // without the line.
  enum class ListingRead { kAfterLog, kWhileListing };

  ProviderFileOperations(BaseLMInvoker& invoker, RecordReader read_record,
                         ListingRead listing_read = ListingRead::kAfterLog);

  const SupportedMethods& supported_methods() const override;

  boost::asio::awaitable<schema::attachment::UploadedAttachment> upload(
      const schema::attachment::Attachment& file) override;
  boost::asio::awaitable<std::vector<schema::attachment::UploadedAttachment>> list() override;
  boost::asio::awaitable<schema::attachment::UploadedAttachment> retrieve(
      std::string file_id) override;
  boost::asio::awaitable<schema::attachment::Attachment> download(std::string file_id) override;
  boost::asio::awaitable<void> delete_(const schema::attachment::UploadedAttachment& file) override;

 protected:
  // The provider calls, each inside the client scope; records as the provider
  // sends them.
  virtual boost::asio::awaitable<morv_core::Json> _upload_record(
      const schema::attachment::Attachment& file) = 0;
  virtual boost::asio::awaitable<std::vector<morv_core::Json>> _list_records() = 0;
  virtual boost::asio::awaitable<morv_core::Json> _retrieve_record(const std::string& file_id) = 0;
  virtual boost::asio::awaitable<std::string> _download_content(const std::string& file_id) = 0;
  virtual boost::asio::awaitable<void> _delete_record(const std::string& file_id) = 0;

 private:
  boost::asio::awaitable<schema::attachment::UploadedAttachment> upload_unguarded(
      const schema::attachment::Attachment& file);
  boost::asio::awaitable<std::vector<schema::attachment::UploadedAttachment>> list_unguarded();
  boost::asio::awaitable<schema::attachment::UploadedAttachment> retrieve_unguarded(
      std::string file_id);
  boost::asio::awaitable<schema::attachment::Attachment> download_unguarded(std::string file_id);
  boost::asio::awaitable<void> delete_unguarded(const schema::attachment::UploadedAttachment& file);
  void log_info(const std::string& message) const;

  RecordReader read_record_;
  ListingRead listing_read_;
};

}  // namespace morv_inference::lm_invoker::operations
