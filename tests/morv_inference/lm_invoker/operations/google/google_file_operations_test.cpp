/*
 * Drives the Google invoker's file operations against a loopback Gen AI server and checks both the
 * returned values and the HTTP traffic they cause. The server is scripted with the states a file
 * passes through, the invoker uploads and polls until a final state or a timeout, and the tests
 * then read the server's request log, stored file count and captured log messages. The remaining
 * tests cover listing, retrieval and deletion, the refusals under Vertex AI credentials, and
 * cancellation during the status wait.
 */
#include "morv_inference/lm_invoker/operations/file_operations/google_file_operations.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "tests/morv_inference/lm_invoker/operations/google/google_operations_support.hpp"
#include "tests/support/fixtures.hpp"

namespace google_operations_test {

using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::exceptions::FileOperationError;
using morv_inference::exceptions::OperationUnsupportedError;
using morv_inference::schema::attachment::Attachment;
using morv_inference::schema::attachment::UploadedAttachment;
using morv_test::GenAiServer;

std::shared_ptr<Attachment> text_file(std::string bytes) {
  return Attachment::from_bytes(std::move(bytes), "private-notes.txt");
}

// Adds one for each GET below the files path. The trailing slash in the prefix keeps requests for
// the bare collection out of the count, so a listing would not pass for a status read.
std::size_t file_reads(GenAiServer& server) {
  std::size_t reads = 0;
  for (const auto& request : server.http().requests())
    reads += request.method == "GET" && request.path.rfind("/v1beta/files/", 0) == 0;
  return reads;
}

TEST(GoogleFileOperations, UploadWaitsUntilTheFileIsActive) {
  GenAiServer server;
  // The upload's own answer uses up the first state, so three states lead to two status reads:
  // PROCESSING, then ACTIVE.
  server.script_file_states({"PROCESSING", "PROCESSING", "ACTIVE"});
  auto invoker = genai_invoker(server);
  morv_core::LogCapture logs;
  UploadedAttachment stored = morv_test::run(invoker->file().upload(*text_file("hello")));
  EXPECT_EQ(stored.id, "files/file-1");
  EXPECT_EQ(stored.provider, "google");
  EXPECT_EQ(stored.url, server.http().url("/v1beta/files/file-1"));
  // The attachment's own mime_type stays empty; the type the service reports is found under
  // metadata instead.
  EXPECT_EQ(stored.mime_type, "");
  EXPECT_EQ(stored.metadata["mime_type"], "text/plain");
  EXPECT_EQ(stored.metadata["state"], "ACTIVE");
  EXPECT_FALSE(stored.metadata.contains("name"));
  EXPECT_FALSE(stored.metadata.contains("uri"));
  EXPECT_EQ(file_reads(server), 2u);
  ASSERT_EQ(server.uploads().size(), 1u);
  EXPECT_EQ(server.uploads()[0].bytes, "hello");
  // The type goes, the caller's file name does not.
  EXPECT_EQ(server.uploads()[0].start_body, Json({{"file", {{"mime_type", "text/plain"}}}}));
  // The whole list is compared, so a successful upload may log just this one info message, however
  // many status reads it took.
  EXPECT_EQ(logs.messages(LogLevel::kInfo),
            std::vector<std::string>{"Uploaded file with ID: 'files/file-1'."});

  // A file the upload already reports ACTIVE is not read again.
  GenAiServer ready;
  auto quick = genai_invoker(ready);
  morv_test::run(quick->file().upload(*text_file("x")));
  EXPECT_EQ(file_reads(ready), 0u);
}

// A null error object must still give a readable reason, which is why the second case expects
// "Unknown error".
TEST(GoogleFileOperations, UploadThatEndsFailedRaisesWithTheServicesReason) {
  struct Case {
    Json error;
    std::string reason;
  };
  for (const Case& failure :
       {Case{{{"code", 3}, {"message", "Unsupported video codec."}}, "Unsupported video codec."},
        Case{Json(), "Unknown error"}}) {
    GenAiServer server;
    server.script_file_states({"PROCESSING", "FAILED"}, failure.error);
    auto invoker = genai_invoker(server);
    morv_core::LogCapture logs;
    const std::string message =
        error_of<FileOperationError>(invoker->file().upload(*text_file("clip")));
    EXPECT_NE(message.find("Failed to upload file with ID: 'files/file-1': " + failure.reason),
              std::string::npos)
        << message;
    // A file the service marks FAILED gets its own message. The generic "Failed to execute"
    // wrapper belongs to calls that break off, as in the timeout test below.
    EXPECT_EQ(message.find("Failed to execute"), std::string::npos) << message;
    EXPECT_TRUE(logs.messages(LogLevel::kInfo).empty());
    // The stored file stays.
    EXPECT_EQ(server.file_count(), 1u);
  }
}

TEST(GoogleFileOperations, AWaitThatOutlivesTheRetryPolicyFailsTheUpload) {
  GenAiServer server;
  // With just this state scripted the file never becomes ACTIVE, so the retry timeout is what has
  // to end the wait.
  server.script_file_states({"PROCESSING"});
  morv_inference::lm_invoker::LMInvokerOptions options;
  options.retry_config = Json{{"timeout", 0.2}};
  // The 20 ms interval replaces the helper's default of 0, so the loop really pauses between
  // status reads.
  auto invoker = genai_invoker(server, std::move(options), std::chrono::milliseconds(20));
  const std::string message =
      error_of<FileOperationError>(invoker->file().upload(*text_file("slow")));
  EXPECT_NE(message.find("Failed to execute `file.upload()`"), std::string::npos) << message;
  // Giving up on the wait does not delete what was already uploaded.
  EXPECT_EQ(server.file_count(), 1u);
}

TEST(GoogleFileOperations, ListRetrieveDeleteAndTheirFailures) {
  GenAiServer server;
  auto invoker = genai_invoker(server);
  auto& files = invoker->file();
  for (std::string bytes : {"a", "b", "c"})
    morv_test::run(files.upload(*text_file(bytes)));
  // Capturing starts after the three uploads, so their messages stay out of the exact list
  // compared below.
  morv_core::LogCapture logs;
  // One page only, as the service pages it (two a page here).
  std::vector<UploadedAttachment> listed = morv_test::run(files.list());
  // Three files are stored but two come back, which shows that list does not follow on to a
  // further page.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "files/file-1");
  EXPECT_EQ(listed[1].url, server.http().url("/v1beta/files/file-2"));
  UploadedAttachment found = morv_test::run(files.retrieve("files/file-3"));
  EXPECT_EQ(found.id, "files/file-3");
  morv_test::run(files.delete_(found));
  EXPECT_EQ(server.file_count(), 2u);
  EXPECT_EQ(logs.messages(LogLevel::kInfo),
            (std::vector<std::string>{"Found 2 files.", "Retrieved file with ID: 'files/file-3'.",
                                      "Deleted file with ID: 'files/file-3'."}));

  // The file was deleted a moment ago, so the service's failure must surface as a
  // FileOperationError that names the operation.
  const std::string missing = error_of<FileOperationError>(files.retrieve("files/file-3"));
  EXPECT_NE(missing.find("Failed to execute `file.retrieve()`"), std::string::npos) << missing;
  // An id that steps out of the files collection ends in the same error type and wrapper as an id
  // that does not exist.
  const std::string unsafe = error_of<FileOperationError>(files.retrieve("files/../models"));
  EXPECT_NE(unsafe.find("Failed to execute `file.retrieve()`"), std::string::npos) << unsafe;
  // Download is refused with a different error type, and accordingly it is absent from the
  // supported methods checked next.
  EXPECT_EQ(error_of<OperationUnsupportedError>(files.download("files/file-1")),
            "[GoogleLMInvoker] 'GoogleLMInvoker' does not support `file.download()`.");
  EXPECT_EQ(files.supported_methods(), (morv_inference::lm_invoker::operations::SupportedMethods{
                                           "upload", "list", "retrieve", "delete"}));
}

TEST(GoogleFileOperations, VertexAuthenticationOffersNothing) {
  GenAiServer server;
  // The arguments are built by hand because genai_invoker sets an API key, and this test needs
  // service account credentials in its place.
  morv_inference::lm_invoker::GoogleInvokerArgs args;
  args.credentials_info = morv_core::parse_json(
      morv_test::read_fixture("google/service_account_jwt.json"))["service_account_json"];
  args.model_kwargs = {{"base_url", server.base_url()}};
  auto invoker =
      morv_inference::lm_invoker::GoogleLMInvoker::create("gemini-2.5-flash", std::move(args));
  auto& files = invoker->file();
  EXPECT_TRUE(files.supported_methods().empty());
  const std::string expected =
      "File operations are not supported with Google Vertex AI authentication.";
  // The search is for a substring, so the refusal may be wrapped in further text.
  EXPECT_NE(error_of<FileOperationError>(files.upload(*text_file("x"))).find(expected),
            std::string::npos);
  EXPECT_NE(error_of<FileOperationError>(files.list()).find(expected), std::string::npos);
  EXPECT_NE(error_of<FileOperationError>(files.retrieve("files/a")).find(expected),
            std::string::npos);
  // Each refusal comes before any request reaches the server.
  EXPECT_EQ(server.http().request_count(), 0u);
}

TEST(GoogleFileOperations, CancellingTheCallerPassesThroughTheWait) {
  GenAiServer server;
  server.script_file_states({"PROCESSING"});
  // With an hour between status reads the upload cannot finish by itself in the time of a test;
  // cancellation has to interrupt the wait.
  auto invoker = genai_invoker(server, {}, std::chrono::hours(1));
  auto file = text_file("x");
  // The lambda captures by reference, so the file and the invoker must outlive the coroutine. They
  // do, because the helper runs its context to the end before it returns.
  std::exception_ptr outcome = cancelled_after_upload(
      server, [&]() -> boost::asio::awaitable<void> { co_await invoker->file().upload(*file); });
  // A null outcome would mean that the upload returned normally, so this is checked before the
  // exception is classified.
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(morv_core::is_cancellation(outcome));
}

}  // namespace google_operations_test
