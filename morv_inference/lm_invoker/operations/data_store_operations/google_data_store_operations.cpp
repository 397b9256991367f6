/*
 * Runs the store operations against Google's file-search stores. Each operation enters the client
 * scope once, makes its provider calls inside the body and logs after the scope has left. Records
 * from create and list go through one converter to become AttachmentStore values. Adding a file
 * has three stages: the upload starts a long-running operation, a polling loop under the retry
 * policy follows it until it is done, and the finished record is then checked for an error.
 */
#include "morv_inference/lm_invoker/operations/data_store_operations/google_data_store_operations.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/retry.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/google/output.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/internal/polling.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "morv_inference/lm_invoker/wire/google.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/file_search_stores.hpp"
#include "platform/google_genai/operations.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_inference::internal::is_truthy;
using morv_inference::internal::required_text;

namespace {

using morv_core::Json;
using morv_core::py_repr_str;
using schema::AttachmentStore;
using GenAiStoreClientRef = platform::google_genai::Client&;

// A missing, null or non-boolean "done" counts as still running: {"name": "x"} gives false and so
// does {"done": "true"}, while {"done": true} gives true. The polling loop thus goes on until the
// service says plainly that it has ended.
bool google_operation_done(const Json& operation) {
  auto done = operation.find("done");
  return done != operation.end() && done->is_boolean() && done->get<bool>();
}

}  // namespace

// The interval is checked here, so a bad value fails at construction and not in the middle of an
// import whose bytes are already sent.
GoogleDataStoreOperations::GoogleDataStoreOperations(
    BaseLMInvoker& invoker, ClientScope<platform::google_genai::Client> scope,
    double status_check_interval)
    : DataStoreOperations(invoker),
      scope_(std::move(scope)),
      status_check_interval_(
          internal::checked_interval(status_check_interval, "status_check_interval")) {}

// Built on the first call and shared by all instances. The entries are the public operation names,
// so delete_ is listed as "delete".
const SupportedMethods& GoogleDataStoreOperations::supported_methods() const {
  static const SupportedMethods kSupported{"create", "add_file", "list", "delete"};
  return kSupported;
}

// The name becomes the store's id and is erased from the dumped record, so it isn't held twice.
// Later calls pass that id back to the service as the store's name.
AttachmentStore GoogleDataStoreOperations::_create_attachment_store(const Json& file_search_store) {
  Json metadata = lm_invoker::internal::google::dump_record(file_search_store);
  metadata.erase(std::string(wire::google::Key::NAME));
  return AttachmentStore::create(required_text(file_search_store, wire::google::Key::NAME),
                                 std::string(morv_core::to_string(schema::ModelProvider::kGoogle)),
                                 std::move(metadata));
}

boost::asio::awaitable<AttachmentStore> GoogleDataStoreOperations::create(Json kwargs) {
  if (!kwargs.is_null() && !kwargs.is_object())
    throw morv_core::TypeError("The store configuration's options must be a mapping.");
  Json record;
  co_await scope_([&](GenAiStoreClientRef client) -> boost::asio::awaitable<void> {
    // The options are moved out of the coroutine's parameter, which relies on the scope running
    // its body once; a second run would send an emptied value.
    record = co_await client.file_search_stores().create(std::move(kwargs));
  });
  AttachmentStore store = _create_attachment_store(record);
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Created data store with ID: " + py_repr_str(store.id) + ".");
  co_return store;
}

// Records are converted while the scope is still open. Nothing is caught here, so an error on one
// record fails the whole listing and no partial list comes back.
boost::asio::awaitable<std::vector<AttachmentStore>> GoogleDataStoreOperations::list() {
  std::vector<AttachmentStore> stores;
  co_await scope_([&](GenAiStoreClientRef client) -> boost::asio::awaitable<void> {
    const platform::google_genai::Page page = co_await client.file_search_stores().list();
    for (const Json& record : page.items)
      stores.push_back(_create_attachment_store(record));
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Found " + std::to_string(stores.size()) + " data stores.");
  co_return stores;
}

boost::asio::awaitable<void> GoogleDataStoreOperations::delete_(const AttachmentStore& data_store) {
  co_await scope_([&](GenAiStoreClientRef client) -> boost::asio::awaitable<void> {
    // Without force the service refuses to delete a store that still holds documents.
    co_await client.file_search_stores().delete_(data_store.id, /*force=*/true);
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Deleted data store with ID: " + py_repr_str(data_store.id) + ".");
}

boost::asio::awaitable<void> GoogleDataStoreOperations::add_file(
    const AttachmentStore& data_store, const schema::attachment::Attachment& file, Json kwargs) {
  if (!kwargs.is_object() && !kwargs.is_null())
    throw morv_core::TypeError("The upload configuration's options must be a mapping.");
  if (kwargs.is_object() && kwargs.contains("mime_type")) {
    throw morv_core::TypeError(
        "UploadToFileSearchStoreConfig() got multiple values for keyword argument 'mime_type'");
  }
  // The caller's options are laid over this default: {"display_name": "a"} yields a config with
  // both keys. Since update overwrites equal keys, a caller's "mime_type" would replace the
  // attachment's type, hence the refusal above.
  Json config = {{"mime_type", file.mime_type}};
  if (kwargs.is_object())
    config.update(kwargs);
  const BaseLMInvoker& owner = invoker();
  Json finished;
  co_await scope_([&](GenAiStoreClientRef client) -> boost::asio::awaitable<void> {
    const Json operation = co_await client.file_search_stores().upload_to_file_search_store(
        data_store.id, file.data, std::move(config));
    // Just the wait is retried. The upload stays outside, so another attempt polls the same
    // operation again and does not import the file twice. The lambda refers to the client and the
    // operation, which live until this body ends.
    finished = co_await morv_core::retry(
        [&]() { return _await_add_file_operation(client, operation); }, owner.retry_config());
  });
  // A finished import may still have failed; that is no success.
  if (auto error = finished.find("error"); error != finished.end() && is_truthy(*error)) {
    // The error may be an object or a bare value. {"message": "quota"} and "quota" both give the
    // text "quota"; an object without a message, or with an empty or non-text one, gives "Unknown
    // error", while the debug info still carries the whole error.
    const Json message = error->is_object() ? error->value("message", Json()) : *error;
    throw exceptions::FileOperationError(
        {.message = "Failed to add file to data store with ID: " + py_repr_str(data_store.id) +
                    ": " +
                    (message.is_string() && !message.get<std::string>().empty()
                         ? message.get<std::string>()
                         : std::string("Unknown error")),
         .class_name = class_name(),
         .debug_info = morv_core::DebugInfo{{"data_store_id", data_store.id},
                                            {"operation", finished.value("name", Json())},
                                            {"error", *error}}});
  }
  lm_invoker::internal::InvokerPeer::logger(owner).info(
      "Added file to data store with ID: " + py_repr_str(data_store.id) + ".");
}

boost::asio::awaitable<Json> GoogleDataStoreOperations::_await_add_file_operation(
    platform::google_genai::Client& client, const Json& operation) const {
  // Working on a copy leaves the caller's record untouched, so each retry attempt starts from the
  // operation as the upload returned it. If that record is already done, it is returned without a
  // sleep or a request.
  Json current = operation;
  while (!google_operation_done(current)) {
    co_await internal::sleep_seconds(status_check_interval_);
    // The name is read again from the latest record, so every answer that is not yet done has to
    // carry one for the next request.
    current = co_await client.operations().get(required_text(current, "name"));
  }
  co_return current;
}

}  // namespace morv_inference::lm_invoker::operations
