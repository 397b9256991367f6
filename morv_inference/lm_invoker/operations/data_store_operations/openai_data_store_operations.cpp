/*
 * Runs the store operations against OpenAI vector stores. Each operation enters the client scope
 * once, and records from create and list are turned into AttachmentStore values by one converter.
 * Adding a file chains three provider steps inside a single scope: the upload gives a file id,
 * attaching it to the store gives a second record, and polling that record's ids ends in success
 * or an exception. The same client therefore serves the upload, the attachment and every status
 * request.
 */
#include "morv_inference/lm_invoker/operations/data_store_operations/openai_data_store_operations.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/retry.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/internal/polling.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "morv_inference/lm_invoker/wire/openai.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/files.hpp"
#include "platform/openai/vector_stores.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_inference::internal::is_truthy;
using morv_inference::internal::required_text;

using morv_core::Json;
using morv_core::py_repr_str;
using schema::AttachmentStore;
using VectorStoreClientRef = platform::openai::AsyncOpenAI&;
using lm_invoker::wire::openai::FileUploadStatus;

OpenAIDataStoreOperations::OpenAIDataStoreOperations(
    BaseLMInvoker& invoker, ClientScope<platform::openai::AsyncOpenAI> scope)
    : DataStoreOperations(invoker), scope_(std::move(scope)) {}

// The set is created once and shared by all instances; it lists public names, so delete_ appears
// as "delete".
const SupportedMethods& OpenAIDataStoreOperations::supported_methods() const {
  static const SupportedMethods kSupported{"create", "add_file", "list", "delete"};
  return kSupported;
}

// The check runs before the assignment, so a rejected value leaves the old interval in place. The
// polling loop reads the field at each sleep, so a new value also reaches a wait already under
// way, from its next sleep on.
void OpenAIDataStoreOperations::set_status_check_interval(double seconds) {
  status_check_interval_ = internal::checked_interval(seconds, "status_check_interval");
}

// The id is left out of the metadata because the store already carries it as its own field; the
// rest of the record is kept.
AttachmentStore OpenAIDataStoreOperations::_create_attachment_store(const Json& file_search_store) {
  return AttachmentStore::create(
      required_text(file_search_store, lm_invoker::wire::openai::Key::ID),
      std::string(morv_core::to_string(schema::ModelProvider::kOpenAI)),
      internal::without_keys(file_search_store, {lm_invoker::wire::openai::Key::ID}));
}

boost::asio::awaitable<AttachmentStore> OpenAIDataStoreOperations::create(Json kwargs) {
  Json record;
  co_await scope_([&](VectorStoreClientRef client) -> boost::asio::awaitable<void> {
    // Moving the options is sound as long as the scope runs its body once, since a second run
    // would find them emptied.
    record = co_await client.vector_stores().create(std::move(kwargs));
  });
  AttachmentStore store = _create_attachment_store(record);
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Created vector store with ID: " + py_repr_str(store.id) + ".");
  co_return store;
}

boost::asio::awaitable<std::vector<AttachmentStore>> OpenAIDataStoreOperations::list() {
  Json page;
  co_await scope_([&](VectorStoreClientRef client) -> boost::asio::awaitable<void> {
    page = co_await client.vector_stores().list();
  });
  std::vector<AttachmentStore> stores;
  // An answer without "data" counts as an empty page and gives an empty list, not an error.
  for (const Json& record : page.value("data", Json::array())) {
    stores.push_back(_create_attachment_store(record));
  }
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Found " + std::to_string(stores.size()) + " vector stores.");
  co_return stores;
}

boost::asio::awaitable<void> OpenAIDataStoreOperations::delete_(const AttachmentStore& data_store) {
  co_await scope_([&](VectorStoreClientRef client) -> boost::asio::awaitable<void> {
    co_await client.vector_stores().delete_(data_store.id);
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Deleted vector store with ID: " + py_repr_str(data_store.id) + ".");
}

// Order matters here: the vector store takes a file id, which exists only once the Files API has
// stored the bytes. An exception at any step leaves the later ones undone.
boost::asio::awaitable<void> OpenAIDataStoreOperations::add_file(
    const AttachmentStore& data_store, const schema::attachment::Attachment& file, Json kwargs) {
  const BaseLMInvoker& owner = invoker();
  const morv_core::Logger& logger = lm_invoker::internal::InvokerPeer::logger(owner);
  co_await scope_([&](VectorStoreClientRef client) -> boost::asio::awaitable<void> {
    logger.info("Uploading file " + py_repr_str(file.filename) + " to OpenAI Files API.");
    platform::openai::FileUpload upload{file.filename, file.mime_type, file.data};
    std::string purpose(VECTOR_STORE_FILE_PURPOSE);
    const Json uploaded = co_await client.files().create(std::move(upload), std::move(purpose));
    const std::string file_id = required_text(uploaded, "id");
    logger.info("Adding file " + py_repr_str(file_id) + " to vector store " + data_store.str() +
                ".");
    const Json attached =
        co_await client.vector_stores().files().create(data_store.id, file_id, std::move(kwargs));
    // The retry covers the wait alone, so a repeated attempt asks for the status again without
    // uploading or attaching the file a second time. Both the client and the attached record are
    // held by reference and outlive the retry, because this body awaits it.
    co_await morv_core::retry([&]() { return _await_add_file_operation(client, attached); },
                              owner.retry_config());
  });
}

// Each pass asks first and sleeps last, so a file that is ready at the third request costs two
// sleeps. Completed returns, failed and cancelled throw, and any other status, such as
// "in_progress", means another round. The loop has no limit of its own and relies on the retry
// policy around it to end a wait that drags on.
boost::asio::awaitable<void> OpenAIDataStoreOperations::_await_add_file_operation(
    platform::openai::AsyncOpenAI& client, const Json& file) {
  // Both ids come from the attachment record and stay fixed for the whole loop; the status answers
  // are read for their state and error alone.
  const std::string file_id = required_text(file, "id");
  const std::string vector_store_id = required_text(file, "vector_store_id");
  while (true) {
    const Json state = co_await client.vector_stores().files().retrieve(vector_store_id, file_id);
    const std::string status = required_text(state, "status");
    if (status == morv_core::to_string(FileUploadStatus::kCompleted)) {
      lm_invoker::internal::InvokerPeer::logger(invoker()).info(
          "Added file to data store with ID: " + py_repr_str(vector_store_id) + ".");
      co_return;
    }
    if (status == morv_core::to_string(FileUploadStatus::kFailed) ||
        status == morv_core::to_string(FileUploadStatus::kCancelled)) {
      // These defaults stand when "last_error" is absent, null or not an object. With {"code":
      // "unsupported_file", "message": "Bad file"} and status "failed", the exception reads "File
      // processing failed: Bad file".
      Json code = "unknown_error";
      Json message = "Unknown error";
      const auto last_error = state.find("last_error");
      if (last_error != state.end() && is_truthy(*last_error) && last_error->is_object()) {
        code = last_error->value("code", Json());
        message = last_error->value("message", Json());
      }
      const std::string message_text =
          message.is_string() ? message.get<std::string>() : morv_core::py_str(message);
      std::string lowered = status;
      for (char& c : lowered) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF, which a plain char can hold. Just the message uses the lowered
        // text; the debug info keeps the status as received.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      throw exceptions::FileOperationError(
          {.message = "File processing " + lowered + ": " + message_text,
           .class_name = invoker().class_name(),
           .debug_info = morv_core::DebugInfo{{"file_id", file_id},
                                              {"vector_store_id", vector_store_id},
                                              {"status", status},
                                              {"error_code", code},
                                              {"error_message", message}}});
    }
    co_await internal::sleep_seconds(status_check_interval_);
  }
}

}  // namespace morv_inference::lm_invoker::operations
