/*
 * Supplies the xAI client calls behind the shared provider operations and turns xAI file records
 * into the library's own. Each hook enters the client scope, makes one client call and returns raw
 * JSON or bytes to the shared code, which logs and converts. Unlike a reader that keeps whatever
 * the provider sends, the one here copies a fixed set of fields.
 */
#include "morv_inference/lm_invoker/operations/file_operations/xai_file_operations.hpp"

#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "morv_inference/lm_invoker/wire/xai.hpp"
#include "platform/xai/client.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_inference::internal::required_member;
using morv_inference::internal::required_text;

using morv_core::Json;
using schema::attachment::Attachment;
using schema::attachment::UploadedAttachment;
using XAIFilesClientRef = platform::xai::AsyncClient&;

// Leaves the listing mode at its default, so records are converted after the "Found" line.
XAIFileOperations::XAIFileOperations(BaseLMInvoker& invoker,
                                     ClientScope<platform::xai::AsyncClient> scope)
    : ProviderFileOperations(invoker, &_create_uploaded_attachment), scope_(std::move(scope)) {}

UploadedAttachment XAIFileOperations::_create_uploaded_attachment(const Json& file) {
  using wire::xai::Key;
  UploadedAttachment record(required_text(file, Key::ID), schema::ModelProvider::kXAI);
  Json metadata = Json::object();
  // These three fields are required, so a record lacking one fails the conversion; any other field
  // besides the id is dropped. A record with an id, a filename, a size, a creation time and an
  // extra field yields metadata with exactly three entries.
  for (const std::string_view name : {Key::FILENAME, Key::SIZE, Key::CREATED_AT}) {
    metadata[std::string(name)] = required_member(file, name);
  }
  record.metadata = std::move(metadata);
  return record;
}

boost::asio::awaitable<Json> XAIFileOperations::_upload_record(const Attachment& file) {
  return call_in_scope<Json>(scope_,
                             [&file](XAIFilesClientRef client) -> boost::asio::awaitable<Json> {
                               // The service takes a name and bytes only: the
                               // MIME type has no field.
                               co_return co_await client.upload_file(file.filename, file.data);
                             });
}

boost::asio::awaitable<std::vector<Json>> XAIFileOperations::_list_records() {
  return call_in_scope<std::vector<Json>>(
      scope_, [](XAIFilesClientRef client) -> boost::asio::awaitable<std::vector<Json>> {
        const Json listed = co_await client.list_files();
        const Json& records = required_member(listed, "data");
        // The entries are copied into a vector because `records` refers into `listed`, which is
        // destroyed when this lambda ends.
        co_return std::vector<Json>(records.begin(), records.end());
      });
}

boost::asio::awaitable<Json> XAIFileOperations::_retrieve_record(const std::string& file_id) {
  return call_in_scope<Json>(scope_,
                             [&file_id](XAIFilesClientRef client) -> boost::asio::awaitable<Json> {
                               co_return co_await client.retrieve_file(file_id);
                             });
}

boost::asio::awaitable<std::string> XAIFileOperations::_download_content(
    const std::string& file_id) {
  return call_in_scope<std::string>(
      scope_, [&file_id](XAIFilesClientRef client) -> boost::asio::awaitable<std::string> {
        // The client call already yields the complete content as one string, so there is no stream
        // to drain here.
        co_return co_await client.retrieve_file_content(file_id);
      });
}

boost::asio::awaitable<void> XAIFileOperations::_delete_record(const std::string& file_id) {
  // Awaited directly because there is no result to carry out of the scope; this coroutine stays
  // suspended meanwhile, which keeps the captured `file_id` reference usable.
  co_await scope_([&file_id](XAIFilesClientRef client) -> boost::asio::awaitable<void> {
    co_await client.delete_file(file_id);
  });
}

}  // namespace morv_inference::lm_invoker::operations
