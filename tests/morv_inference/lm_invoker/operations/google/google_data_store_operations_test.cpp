/*
 * Covers the Google data store operations: creating, listing and deleting stores, and adding a
 * file to one. Adding a file is the long path, since the upload only starts an import that must
 * then be read again and again until it is done. The simulated server scripts how many reads that
 * takes and whether it ends in an error, so the tests can reach each way out of the wait: success,
 * a reported error, the timeout and cancellation. As in the other operations, each call opens an
 * HTTP client and closes it afterwards.
 */
#include "morv_inference/lm_invoker/operations/data_store_operations/google_data_store_operations.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "tests/morv_inference/lm_invoker/operations/google/google_operations_support.hpp"

namespace google_operations_test {

using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::exceptions::FileOperationError;
using morv_inference::schema::AttachmentStore;
using morv_inference::schema::attachment::Attachment;
using morv_test::GenAiServer;

TEST(GoogleDataStoreOperations, CreateListAndForceDelete) {
  GenAiServer server;
  auto invoker = genai_invoker(server);
  auto& stores = invoker->data_store();
  morv_core::LogCapture logs;
  EXPECT_TRUE(morv_test::run(stores.list()).empty());
  // Without options the request still has a body, an empty JSON object.
  AttachmentStore plain = morv_test::run(stores.create());
  EXPECT_EQ(server.http().last_request().json(), Json::object());
  AttachmentStore named = morv_test::run(stores.create({{"display_name", "docs"}}));
  EXPECT_EQ(named.id, "fileSearchStores/store-2");
  EXPECT_EQ(named.provider, "google");
  // The metadata uses snake case names and leaves out the store's identifier, which is already in
  // `id`.
  EXPECT_EQ(named.metadata, Json({{"display_name", "docs"},
                                  {"create_time", "2026-12-16T10:00:00.000000Z"},
                                  {"update_time", "2026-12-16T10:00:00.000000Z"}}));
  std::vector<AttachmentStore> listed = morv_test::run(stores.list());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, plain.id);
  morv_test::run(stores.delete_(plain));
  // The deletion is forced, so a store that still holds documents is removed along with them.
  EXPECT_EQ(server.http().last_request().query, "force=true");
  EXPECT_EQ(server.store_count(), 1u);
  EXPECT_EQ(logs.messages(LogLevel::kInfo),
            (std::vector<std::string>{
                "Found 0 data stores.", "Created data store with ID: 'fileSearchStores/store-1'.",
                "Created data store with ID: 'fileSearchStores/store-2'.", "Found 2 data stores.",
                "Deleted data store with ID: 'fileSearchStores/store-1'."}));
  EXPECT_EQ(stores.supported_methods(), (morv_inference::lm_invoker::operations::SupportedMethods{
                                            "create", "add_file", "list", "delete"}));
}

TEST(GoogleDataStoreOperations, AddFileUploadsThenWaitsForTheImport) {
  // `reads` is how many times the import must be read before it reports that it is done. With 0
  // the upload's own answer already says so, and no read may follow; with 3 the wait must stop
  // after exactly three.
  struct Case {
    int reads;
    std::size_t expected_reads;
  };
  for (const Case& wait : {Case{0, 0}, Case{3, 3}}) {
    GenAiServer server;
    server.script_import(wait.reads);
    auto invoker = genai_invoker(server);
    auto& stores = invoker->data_store();
    AttachmentStore store = morv_test::run(stores.create());
    auto file = Attachment::from_bytes("quarterly numbers", "q3-report.txt");
    morv_core::LogCapture logs;
    morv_test::run(stores.add_file(store, *file, {{"display_name", "Q3"}}));
    EXPECT_EQ(server.operation_reads(), wait.expected_reads);
    ASSERT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(server.uploads()[0].target, store.id);
    EXPECT_EQ(server.uploads()[0].bytes, "quarterly numbers");
    // The description goes out in the request that opens the upload, apart from the bytes. The
    // MIME type comes from the attachment and the display name from the caller's options.
    EXPECT_EQ(server.uploads()[0].start_body,
              Json({{"mime_type", "text/plain"}, {"display_name", "Q3"}}));
    EXPECT_EQ(
        logs.messages(LogLevel::kInfo),
        std::vector<std::string>{"Added file to data store with ID: 'fileSearchStores/store-1'."});
  }
}

TEST(GoogleDataStoreOperations, AnImportThatEndsWithAnErrorFailsTheCall) {
  GenAiServer server;
  // The import looks unfinished at first and reports its error only at the end of the wait, after
  // the upload itself has been accepted.
  server.script_import(2, {{"code", 3}, {"message", "Unsupported document format."}});
  auto invoker = genai_invoker(server);
  auto& stores = invoker->data_store();
  AttachmentStore store = morv_test::run(stores.create());
  auto file = Attachment::from_bytes("%PDF-broken", "broken.pdf");
  morv_core::LogCapture logs;
  try {
    morv_test::run(stores.add_file(store, *file));
    // ADD_FAILURE does not leave the test as FAIL would, so the log check at the end still runs.
    ADD_FAILURE() << "no error";
  } catch (const FileOperationError& error) {
    EXPECT_NE(std::string(error.what())
                  .find("Failed to add file to data store with ID: 'fileSearchStores/store-1': "
                        "Unsupported document format."),
              std::string::npos)
        << error.what();
    // The name of the import operation goes along with the error, so that the failed import can be
    // looked up later.
    EXPECT_EQ(error.debug_info().at("operation"),
              "fileSearchStores/store-1/upload/operations/op-1");
  }
  EXPECT_TRUE(logs.messages(LogLevel::kInfo).empty());
}

TEST(GoogleDataStoreOperations, RefusesBadOptionsBeforeSending) {
  GenAiServer server;
  auto invoker = genai_invoker(server);
  // The store handle is built locally instead of being created on the server, which keeps the
  // request count at zero for the last check.
  AttachmentStore store = AttachmentStore::create("fileSearchStores/store-1", "google");
  auto file = Attachment::from_bytes("text", "a.txt");
  // The attachment already settles the MIME type, so passing one as an option is refused.
  EXPECT_THROW(
      morv_test::run(invoker->data_store().add_file(store, *file, {{"mime_type", "text/csv"}})),
      morv_core::TypeError);
  // Options must form a JSON object; a list is refused even though its content looks like a name.
  EXPECT_THROW(morv_test::run(invoker->data_store().create(Json::array({"docs"}))),
               morv_core::TypeError);
  EXPECT_EQ(server.http().request_count(), 0u);
}

TEST(GoogleDataStoreOperations, AnImportThatNeverEndsStopsAtThePolicysTimeout) {
  GenAiServer server;
  // At 20 milliseconds between reads, a million of them would take more than five hours, so only
  // the timeout in the retry policy can end this wait.
  server.script_import(1000000);
  morv_inference::lm_invoker::LMInvokerOptions options;
  options.retry_config = Json{{"timeout", 0.2}};
  auto invoker = genai_invoker(server, std::move(options), std::chrono::milliseconds(20));
  AttachmentStore store = morv_test::run(invoker->data_store().create());
  auto file = Attachment::from_bytes("text", "a.txt");
  // The timeout reaches the caller as a TimeoutError and not as the FileOperationError that a
  // failed import gives.
  EXPECT_THROW(morv_test::run(invoker->data_store().add_file(store, *file)),
               morv_core::TimeoutError);
}

TEST(GoogleDataStoreOperations, CancellingTheCallerEndsTheWaitAtOnce) {
  GenAiServer server;
  server.script_import(1000000);
  // An hour between reads: only the cancellation can end this wait.
  auto invoker = genai_invoker(server, {}, std::chrono::hours(1));
  // The handle is written by hand and matches the name that the server gives its first store,
  // created on the next line.
  const AttachmentStore store = AttachmentStore::create("fileSearchStores/store-1", "google");
  morv_test::run(invoker->data_store().create());
  auto file = Attachment::from_bytes("text", "a.txt");
  std::exception_ptr outcome =
      cancelled_after_upload(server, [&]() -> boost::asio::awaitable<void> {
        co_await invoker->data_store().add_file(store, *file);
      });
  // A null pointer would mean that the call had ended without an exception, and so there would be
  // nothing to test for cancellation.
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(morv_core::is_cancellation(outcome));
}

// Every operation has a client of its own, closed when it ends, on success
// and on failure alike.
TEST(GoogleDataStoreOperations, EachOperationOpensAndClosesItsOwnClient) {
  GenAiServer server;
  auto invoker = genai_invoker(server);
  AttachmentStore store = morv_test::run(invoker->data_store().create());
  morv_test::run(invoker->data_store().delete_(store));
  // The store is already gone, so this second deletion fails. It is there to show that a failed
  // operation closes its client too.
  EXPECT_ANY_THROW(morv_test::run(invoker->data_store().delete_(store)));
  // One connection each for the creation and the two deletions, the failed one included.
  EXPECT_EQ(server.http().accept_count(), 3u);
  EXPECT_TRUE(server.http().wait_for_closed(3));
}

}  // namespace google_operations_test
