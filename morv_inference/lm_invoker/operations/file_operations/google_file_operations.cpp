/*
 * Maps upload, list, retrieve and delete onto the Google client's file calls. Each public method
 * only wraps its `_unguarded` coroutine in the guard; that coroutine checks the authentication
 * kind first, makes its provider calls inside the client scope, then logs one line. Results leave
 * the scope through locals captured by reference, which stay valid because the coroutine is
 * suspended until the scope's work is done. Upload also polls the stored file until processing
 * ends.
 */
#include "morv_inference/lm_invoker/operations/file_operations/google_file_operations.hpp"

#include "morv_core/python_repr.hpp"
#include "morv_core/retry.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/google/output.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/internal/polling.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "morv_inference/lm_invoker/wire/google.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/files.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_inference::internal::optional_member;
using morv_inference::internal::optional_text;
using morv_inference::internal::required_text;

namespace {

using morv_core::Json;
using morv_core::py_repr_str;
using schema::attachment::Attachment;
using schema::attachment::UploadedAttachment;
using GenAiClientRef = platform::google_genai::Client&;
namespace google_wire = lm_invoker::wire::google;

// A record without a state reads as empty text, which matches neither end state, so the polling
// loop treats it as still in progress.
std::string google_file_state(const Json& file) {
  return optional_text(file, google_wire::Field::STATE);
}

// The text of the record's error message, or "" when it carries none.
std::string google_file_error(const Json& file) {
  // Two lenient reads are chained, so a missing error object and an error without a message both
  // end as empty text, which upload reports as "Unknown error".
  return optional_text(optional_member(file, google_wire::Field::ERROR),
                       google_wire::Field::MESSAGE);
}

}  // namespace

GoogleFileOperations::GoogleFileOperations(BaseLMInvoker& invoker,
                                           ClientScope<platform::google_genai::Client> scope,
                                           bool is_vertex, double status_check_interval)
    : FileOperations(invoker),
      scope_(std::move(scope)),
      is_vertex_(is_vertex),
      status_check_interval_(
          internal::checked_interval(status_check_interval, "status_check_interval")) {}

// The sets are function-local statics because the method returns a reference that must outlive the
// call.
const SupportedMethods& GoogleFileOperations::supported_methods() const {
  static const SupportedMethods kSupported{"upload", "list", "retrieve", "delete"};
  static const SupportedMethods kNone{};
  return is_vertex_ ? kNone : kSupported;
}

// Called as the first step inside each `_unguarded` coroutine, so the failure appears on await,
// passes through the guard and comes before the client scope is entered.
void GoogleFileOperations::_validate_auth() const {
  if (is_vertex_) {
    throw exceptions::FileOperationError(
        {.message = "File operations are not supported with Google Vertex AI authentication.",
         .class_name = class_name()});
  }
}

UploadedAttachment GoogleFileOperations::_create_uploaded_attachment(const Json& file) {
  UploadedAttachment record(required_text(file, google_wire::Key::NAME),
                            schema::ModelProvider::kGoogle);
  record.url = optional_text(file, google_wire::Key::URI);
  // The metadata starts as the whole dumped record and then loses the two fields already held as
  // `id` and `url`. A record with name "files/a", a URI and a size gives id "files/a", the URI as
  // url, and metadata that keeps the size.
  Json metadata = lm_invoker::internal::google::dump_record(file);
  metadata.erase(std::string(google_wire::Key::NAME));
  metadata.erase(std::string(google_wire::Key::URI));
  record.metadata = std::move(metadata);
  return record;
}

boost::asio::awaitable<UploadedAttachment> GoogleFileOperations::upload(const Attachment& file) {
  return guarded("upload", upload_unguarded(file));
}

boost::asio::awaitable<std::vector<UploadedAttachment>> GoogleFileOperations::list() {
  return guarded("list", list_unguarded());
}

// The id is moved into the inner coroutine's frame, since the body runs only once the returned
// awaitable is awaited.
boost::asio::awaitable<UploadedAttachment> GoogleFileOperations::retrieve(std::string file_id) {
  return guarded("retrieve", retrieve_unguarded(std::move(file_id)));
}

boost::asio::awaitable<void> GoogleFileOperations::delete_(const UploadedAttachment& file) {
  return guarded("delete", delete_unguarded(file));
}

boost::asio::awaitable<Json> GoogleFileOperations::_await_upload_file_operation(
    platform::google_genai::Client& client, const Json& file) const {
  Json current = file;
  // The state is tested before each sleep. A file that starts ACTIVE costs no wait and no request;
  // one that is read as PROCESSING, PROCESSING, then ACTIVE costs two sleeps and two gets. The
  // loop has no limit of its own and relies on the retry policy around it to end a wait that goes
  // on too long.
  for (std::string state = google_file_state(current);
       state != google_wire::FileState::ACTIVE && state != google_wire::FileState::FAILED;
       state = google_file_state(current)) {
    co_await internal::sleep_seconds(status_check_interval_);
    current = co_await client.files().get(required_text(current, google_wire::Key::NAME));
  }
  co_return current;
}

boost::asio::awaitable<UploadedAttachment> GoogleFileOperations::upload_unguarded(
    const Attachment& file) {
  _validate_auth();
  const BaseLMInvoker& owner = invoker();
  // Declared outside the scope because the lambda returns nothing; the final record is written
  // here and read after the scope has ended.
  Json record;
  co_await scope_([&](GenAiClientRef client) -> boost::asio::awaitable<void> {
    // The file name stays with the caller: only the bytes and their type go.
    platform::google_genai::UploadFileConfig config;
    config.mime_type = file.mime_type;
    const Json uploaded = co_await client.files().upload(file.data, std::move(config));
    // Only the wait is retried. The bytes were sent above, so another attempt starts again from
    // the `uploaded` record and does not store a second file. FAILED is returned as an ordinary
    // record and not thrown here, so a file the service rejected does not set off a retry.
    record = co_await morv_core::retry(
        [&]() { return _await_upload_file_operation(client, uploaded); }, owner.retry_config());
  });
  const std::string name = required_text(record, google_wire::Key::NAME);
  if (google_file_state(record) == google_wire::FileState::FAILED) {
    const std::string reason = google_file_error(record);
    throw exceptions::FileOperationError(
        {.message = "Failed to upload file with ID: " + py_repr_str(name) + ": " +
                    (reason.empty() ? std::string("Unknown error") : reason),
         .class_name = class_name()});
  }
  // Reached only after the FAILED check, so a rejected file leaves no success line.
  lm_invoker::internal::InvokerPeer::logger(owner).info(
      "Uploaded file with ID: " + py_repr_str(name) + ".");
  co_return _create_uploaded_attachment(record);
}

boost::asio::awaitable<std::vector<UploadedAttachment>> GoogleFileOperations::list_unguarded() {
  _validate_auth();
  std::vector<UploadedAttachment> files;
  co_await scope_([&](GenAiClientRef client) -> boost::asio::awaitable<void> {
    // One page, as the namespace promises; later pages are the caller's to ask.
    const platform::google_genai::Page page = co_await client.files().list();
    // Records are converted before the "Found" line is written, so one that cannot be read fails
    // the listing without that line.
    for (const Json& record : page.items)
      files.push_back(_create_uploaded_attachment(record));
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Found " + std::to_string(files.size()) + " files.");
  co_return files;
}

boost::asio::awaitable<UploadedAttachment> GoogleFileOperations::retrieve_unguarded(
    std::string file_id) {
  _validate_auth();
  Json record;
  co_await scope_([&](GenAiClientRef client) -> boost::asio::awaitable<void> {
    record = co_await client.files().get(file_id);
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Retrieved file with ID: " + py_repr_str(file_id) + ".");
  // Conversion follows the log line, so a record without a name fails the operation after
  // "Retrieved" has been written.
  co_return _create_uploaded_attachment(record);
}

boost::asio::awaitable<void> GoogleFileOperations::delete_unguarded(
    const UploadedAttachment& file) {
  _validate_auth();
  co_await scope_([&](GenAiClientRef client) -> boost::asio::awaitable<void> {
    // Only the id is used; the url and metadata of the passed record play no part.
    co_await client.files().delete_(file.id);
  });
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Deleted file with ID: " + py_repr_str(file.id) + ".");
}

}  // namespace morv_inference::lm_invoker::operations
