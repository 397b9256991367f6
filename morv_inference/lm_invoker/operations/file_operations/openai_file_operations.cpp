/*
 * Supplies the OpenAI client calls behind the shared provider operations and turns OpenAI file
 * records into the library's own. Each call runs inside the client scope and hands back raw JSON
 * or bytes; guarding, logging and conversion happen in the shared code that awaits it. The lambdas
 * capture arguments by reference, so the awaiting coroutine must keep them alive until the call
 * ends.
 */
#include "morv_inference/lm_invoker/operations/file_operations/openai_file_operations.hpp"

#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "morv_inference/lm_invoker/wire/openai.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/files.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_inference::internal::required_text;

using morv_core::Json;
using schema::attachment::Attachment;
using schema::attachment::UploadedAttachment;
using OpenAIClientRef = platform::openai::AsyncOpenAI&;

// The record reader is a static function passed as a plain pointer, so the base can store it
// before this object is fully built.
OpenAIFileOperations::OpenAIFileOperations(BaseLMInvoker& invoker,
                                           ClientScope<platform::openai::AsyncOpenAI> scope)
    : ProviderFileOperations(invoker, &_create_uploaded_attachment), scope_(std::move(scope)) {}

UploadedAttachment OpenAIFileOperations::_create_uploaded_attachment(const Json& file) {
  UploadedAttachment record(required_text(file, wire::openai::Key::ID),
                            schema::ModelProvider::kOpenAI);
  // The id is left out because the record already holds it: {"id": "file-1", "bytes": 12} gives id
  // "file-1" and metadata {"bytes": 12}.
  record.metadata = internal::without_keys(file, {wire::openai::Key::ID});
  return record;
}

boost::asio::awaitable<Json> OpenAIFileOperations::_upload_record(const Attachment& file) {
  return call_in_scope<Json>(
      scope_, [&file](OpenAIClientRef client) -> boost::asio::awaitable<Json> {
        platform::openai::FileUpload upload{file.filename, file.mime_type, file.data};
        // The same purpose is sent with each upload, whatever the attachment's type.
        std::string purpose(wire::openai::InputType::USER_DATA);
        co_return co_await client.files().create(std::move(upload), std::move(purpose));
      });
}

boost::asio::awaitable<std::vector<Json>> OpenAIFileOperations::_list_records() {
  return call_in_scope<std::vector<Json>>(
      scope_, [](OpenAIClientRef client) -> boost::asio::awaitable<std::vector<Json>> {
        co_return co_await client.files().list();
      });
}

boost::asio::awaitable<Json> OpenAIFileOperations::_retrieve_record(const std::string& file_id) {
  return call_in_scope<Json>(scope_,
                             [&file_id](OpenAIClientRef client) -> boost::asio::awaitable<Json> {
                               co_return co_await client.files().retrieve(file_id);
                             });
}

boost::asio::awaitable<std::string> OpenAIFileOperations::_download_content(
    const std::string& file_id) {
  return call_in_scope<std::string>(
      scope_, [&file_id](OpenAIClientRef client) -> boost::asio::awaitable<std::string> {
        platform::http::ByteStream body = co_await client.files().content(file_id);
        // The stream is drained before the lambda returns, so the client scope stays open until
        // the last byte has been read.
        co_return co_await internal::read_bounded(std::move(body));
      });
}

boost::asio::awaitable<void> OpenAIFileOperations::_delete_record(const std::string& file_id) {
  co_await scope_([&file_id](OpenAIClientRef client) -> boost::asio::awaitable<void> {
    co_await client.files().delete_(file_id);
  });
}

}  // namespace morv_inference::lm_invoker::operations
