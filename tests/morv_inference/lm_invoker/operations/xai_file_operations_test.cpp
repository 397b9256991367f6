#include "morv_inference/lm_invoker/operations/file_operations/xai_file_operations.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/config.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/morv_inference/lm_invoker/xai/xai_support.hpp"
#include "tests/support/run.hpp"
#include "tests/support/xai_server.hpp"

namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::exceptions::FileOperationError;
using morv_inference::exceptions::OperationUnsupportedError;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
using morv_inference::schema::attachment::Attachment;
using morv_inference::schema::attachment::UploadedAttachment;

constexpr long long kCreatedAt = 1752484897;  // what the fake store stamps

// The FileOperationError an awaited operation raises, with the provider
// error nested in it.
struct Failure {
  std::string class_name;
  std::string message;
  std::optional<platform::RawProviderError> cause;
};

template <class T>
Failure failure_of(boost::asio::awaitable<T> operation) {
  try {
    morv_test::run(std::move(operation));
  } catch (const FileOperationError& error) {
    Failure failure{error.class_name(), error.message(), std::nullopt};
    try {
      std::rethrow_if_nested(error);
    } catch (const platform::RawProviderError& cause) {
      failure.cause = cause;
    }
    return failure;
  }
  ADD_FAILURE() << "no FileOperationError raised";
  return {};
}

TEST(XAIFileOperations, UploadListRetrieveDownloadAndDeleteTheStore) {
  morv_test::XaiServer server;
  auto invoker = xai_test::invoker_for(server);
  auto& files = invoker->file();
  morv_core::LogCapture capture;
  const std::string pdf = "%PDF-1.7\n" + std::string(200 * 1024, 'x');

  const UploadedAttachment stored =
      morv_test::run(files.upload(Attachment(pdf, "report.pdf", "application/pdf", "pdf")));
  // The name and the bytes reach the store; the upload has no MIME type.
  EXPECT_EQ(server.calls()[0].method, "UploadFile");
  EXPECT_EQ(server.request(0), Json::parse(R"({"init": {"name": "report.pdf"}})"));
  // The client is the invoker's: its key, and its retry policy's time limit.
  EXPECT_EQ(server.calls()[0].authorization, "Bearer xai-test-key");
  ASSERT_TRUE(server.calls()[0].deadline_seconds.has_value());
  // The wire carries the time limit rounded up to its precision, and the
  // server reads it against its own clock: about 30 s, never well above.
  EXPECT_GT(*server.calls()[0].deadline_seconds, 20.0);
  EXPECT_LT(*server.calls()[0].deadline_seconds, 31.0);
  EXPECT_EQ(stored.id, "file_1");
  EXPECT_EQ(stored.provider, "xai");
  EXPECT_FALSE(stored.url.has_value());
  EXPECT_EQ(stored.filename, "");
  EXPECT_EQ(stored.mime_type, "");
  const Json expected_metadata = {
      {"filename", "report.pdf"}, {"size", pdf.size()}, {"created_at", kCreatedAt}};
  EXPECT_EQ(stored.metadata.dump(), expected_metadata.dump());  // keys in this order

  const auto listed = morv_test::run(files.list());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "file_1");
  EXPECT_EQ(listed[0].metadata, expected_metadata);
  EXPECT_EQ(server.request(1), Json::object());  // no limit, order or token

  const UploadedAttachment retrieved = morv_test::run(files.retrieve("file_1"));
  EXPECT_EQ(retrieved.metadata, expected_metadata);

  // The content is named afresh and typed from its bytes, not by the store.
  const Attachment content = morv_test::run(files.download("file_1"));
  EXPECT_EQ(content.data, pdf);
  EXPECT_EQ(content.mime_type, "application/pdf");
  EXPECT_NE(content.filename, "report.pdf");
  EXPECT_TRUE(content.filename.ends_with(".pdf")) << content.filename;

  // Only the id is read: a record of another provider is sent as it is.
  morv_test::run(files.delete_(UploadedAttachment("file_1", "openai")));
  EXPECT_EQ(server.calls().back().method, "DeleteFile");
  EXPECT_EQ(server.calls().back().request, Json::parse(R"({"file_id": "file_1"})"));
  EXPECT_EQ(server.stored_file_count(), 0u);

  EXPECT_EQ(
      capture.messages(LogLevel::kInfo),
      (std::vector<std::string>{
          "Uploaded file with ID: 'file_1'.", "Found 1 files.", "Retrieved file with ID: 'file_1'.",
          "Downloaded content for file with ID: 'file_1'.", "Deleted file with ID: 'file_1'."}));
  EXPECT_EQ(files.supported_methods(), (morv_inference::lm_invoker::operations::SupportedMethods{
                                           "upload", "list", "retrieve", "download", "delete"}));
  EXPECT_EQ(&invoker->file(), &files);
}

TEST(XAIFileOperations, ListReturnsOnlyTheFirstPageTheServiceSends) {
  morv_test::XaiServer server;
  for (int index = 0; index < 101; ++index) {
    server.add_file("f" + std::to_string(index) + ".txt", "x");
  }
  auto invoker = xai_test::invoker_for(server);
  morv_core::LogCapture capture;
  const auto listed = morv_test::run(invoker->file().list());
  ASSERT_EQ(listed.size(), 100u);
  EXPECT_EQ(listed.front().id, "file_1");
  EXPECT_EQ(listed.back().id, "file_100");
  EXPECT_EQ(server.call_count(), 1u);
  EXPECT_EQ(capture.messages(LogLevel::kInfo), std::vector<std::string>{"Found 100 files."});
}

// Every failed call reaches the caller as the namespace's error naming the
// operation, with the provider's error nested, and logs nothing.
TEST(XAIFileOperations, AFailedCallIsAFileOperationErrorNamingTheOperation) {
  morv_test::XaiServer server;
  auto invoker = xai_test::invoker_for(server);
  auto& files = invoker->file();
  morv_core::LogCapture capture;
  const UploadedAttachment unknown("file_9", "xai");
  const std::vector<std::pair<std::string, std::function<Failure()>>> cases = {
      {"retrieve", [&] { return failure_of(files.retrieve("file_9")); }},
      {"download", [&] { return failure_of(files.download("file_9")); }},
      {"delete", [&] { return failure_of(files.delete_(unknown)); }},
  };
  for (const auto& [operation, fail] : cases) {
    const Failure failure = fail();
    EXPECT_EQ(failure.class_name, "XAIFileOperations");
    ASSERT_TRUE(failure.cause) << operation;
    EXPECT_EQ(failure.cause->class_path(), "grpc.aio.AioRpcError");
    EXPECT_EQ(failure.cause->grpc_status(), "StatusCode.NOT_FOUND");
    EXPECT_EQ(failure.message, "[XAIFileOperations] Failed to execute `file." + operation +
                                   "()`: " + failure.cause->what());
  }
  EXPECT_TRUE(capture.messages(LogLevel::kInfo).empty());
}

// Whatever the invoker's own lifecycle, each operation opens a client of its
// own and closes it when it ends, having succeeded or failed.
TEST(XAIFileOperationsLifecycle, EachOperationOpensAndClosesItsOwnClient) {
  morv_test::XaiServer server({.count_connections = true});
  LMInvokerOptions options;
  options.client_config = ClientConfig::create(ClientLifecycle::kPersistent);
  auto invoker = xai_test::invoker_for(server, std::move(options));
  auto& files = invoker->file();
  morv_test::run(files.upload(Attachment("hello", "a.txt", "text/plain", "txt")));
  EXPECT_TRUE(server.wait_for_closed(1));
  EXPECT_THROW(morv_test::run(files.retrieve("file_9")), FileOperationError);
  EXPECT_TRUE(server.wait_for_closed(2));
  EXPECT_THROW(morv_test::run(files.download("file_9")), FileOperationError);
  EXPECT_TRUE(server.wait_for_closed(3));
  EXPECT_EQ(server.connection_count(), 3u);
}

TEST(XAIFileOperationsLifecycle, CancellingADownloadPassesThroughAndClosesItsClient) {
  morv_test::XaiServer server({.count_connections = true});
  server.add_file("big.bin", std::string(256 * 1024, 'b'));
  server.hold_content();
  auto invoker = xai_test::invoker_for(server);
  morv_core::LogCapture capture;
  const std::exception_ptr outcome =
      morv_test::cancelled_after_calls(server, invoker->file().download("file_1"));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(morv_core::is_cancellation(outcome));
  EXPECT_TRUE(server.wait_for_cancelled());
  EXPECT_TRUE(server.wait_for_closed(1));
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_TRUE(capture.messages(LogLevel::kInfo).empty());
}

// The namespaces xAI has no service for stay the base forms.
TEST(XAIFileOperations, TheOtherNamespacesRefuseWithTheInvokersClassName) {
  morv_test::XaiServer server;
  auto invoker = xai_test::invoker_for(server);
  const auto message = [](auto operation) -> std::string {
    try {
      morv_test::run(std::move(operation));
    } catch (const OperationUnsupportedError& error) {
      return error.message();
    }
    return "<no error>";
  };
  EXPECT_EQ(message(invoker->data_store().list()),
            "[XAILMInvoker] 'XAILMInvoker' does not support `data_store.list()`.");
  EXPECT_EQ(message(invoker->batch().list()),
            "[XAILMInvoker] 'XAILMInvoker' does not support `batch.list()`.");
  EXPECT_TRUE(invoker->data_store().supported_methods().empty());
}

}  // namespace
