/*
 * Checks the upload, list, retrieve, download and delete operations of the OpenAI and Anthropic
 * invokers against a scripted local server. For both providers the tests pin down which parts of a
 * file record become fields and which stay metadata, how pages are joined, and how a download's
 * type is found from its bytes. The later tests cover what surrounds each call: failures wrapped
 * in a FileOperationError, the place of the info log line relative to reading the record, one HTTP
 * client for each operation, and cancellation that passes through unwrapped.
 */
#include "morv_inference/lm_invoker/operations/file_operations/file_operations.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "platform/http/http_client.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/morv_inference/lm_invoker/operations/operations_support.hpp"
#include "tests/support/multipart_parser.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::exceptions::FileOperationError;
using morv_inference::lm_invoker::AnthropicInvokerArgs;
using morv_inference::lm_invoker::AnthropicLMInvoker;
using morv_inference::lm_invoker::OpenAIInvokerArgs;
using morv_inference::lm_invoker::OpenAILMInvoker;
using morv_inference::schema::attachment::Attachment;
using morv_inference::schema::attachment::UploadedAttachment;
using morv_test::ProviderServer;
using morv_test::Reply;

// The length is given because the literal holds zero bytes: without it the string would end after
// the 8-byte PNG signature. The count is 8 for the signature, 4 for the chunk length and 4 for
// "IHDR", 16 in all.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

TEST(OpenAIFileOperations, UploadListRetrieveDownloadAndDeleteTheStore) {
  ProviderServer server;
  server.json("POST", "/files", "openai/files/file.json");
  // Two replies on the same path stand for two pages; the listing has to ask again after the
  // first.
  server.json("GET", "/files", "openai/files/list_page_1.json");
  server.json("GET", "/files", "openai/files/list_page_2.json");
  server.json("GET", "/files/file-abc123", "openai/files/file.json");
  // The split falls inside the PNG signature, 5 bytes and then the rest, and the declared type is
  // a generic one. The "image/png" expected below can therefore come only from the joined bytes.
  server.reply("GET", "/files/file-abc123/content",
               Reply::stream({kPng.substr(0, 5), kPng.substr(5)}, "application/octet-stream"));
  server.json("DELETE", "/files/file-abc123", "openai/files/deleted.json");
  auto invoker = morv_test::openai_invoker_for(server);
  auto& files = invoker->file();
  morv_core::LogCapture capture;

  const Attachment notes("hello world", "notes.txt", "text/plain", "txt");
  const UploadedAttachment stored = morv_test::run(files.upload(notes));
  const auto upload = server.requests()[0];
  const auto parts =
      morv_test::parse_multipart(upload.header("Content-Type").value_or(""), upload.body);
  // OpenAI's form has two parts, the purpose first and then the file. Anthropic's upload, tested
  // below, sends the file alone.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].data, "user_data");
  EXPECT_EQ(parts[1].filename, "notes.txt");
  EXPECT_EQ(parts[1].content_type, "text/plain");
  EXPECT_EQ(parts[1].data, "hello world");
  EXPECT_EQ(stored.id, "file-abc123");
  EXPECT_EQ(stored.provider, "openai");
  // The file name and MIME type are not lifted into fields for OpenAI. The name stays in the
  // metadata, while the id has a field and is removed from there.
  EXPECT_EQ(stored.filename, "");
  EXPECT_EQ(stored.mime_type, "");
  EXPECT_FALSE(stored.metadata.contains("id"));
  EXPECT_EQ(stored.metadata["filename"], "notes.txt");

  const auto listed = morv_test::run(files.list());
  // Three files from two pages come back as one list, and the log below has one "Found" line for
  // the whole listing, not one for each page.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].id, "file-3");
  EXPECT_EQ(morv_test::run(files.retrieve("file-abc123")).metadata["purpose"], "user_data");

  const Attachment content = morv_test::run(files.download("file-abc123"));
  EXPECT_EQ(content.data, kPng);
  EXPECT_EQ(content.mime_type, "image/png");
  EXPECT_TRUE(content.metadata.empty());

  // The attachment claims to belong to another provider, yet the deletion goes ahead: the id alone
  // decides what is deleted.
  morv_test::run(files.delete_(UploadedAttachment("file-abc123", "anthropic")));
  EXPECT_EQ(server.last_request().method, "DELETE");
  // Comparing the whole list proves that each operation logs exactly one info line, in call order.
  EXPECT_EQ(capture.messages(LogLevel::kInfo),
            (std::vector<std::string>{"Uploaded file with ID: 'file-abc123'.", "Found 3 files.",
                                      "Retrieved file with ID: 'file-abc123'.",
                                      "Downloaded content for file with ID: 'file-abc123'.",
                                      "Deleted file with ID: 'file-abc123'."}));
  EXPECT_EQ(files.supported_methods().size(), 5u);
}

TEST(OpenAIFileOperations, AFailedCallBecomesAFileOperationErrorWithItsCauseAndNoLogLine) {
  ProviderServer server;
  server.error("POST", "/files", 429, "openai/errors/rate_limit.json");
  auto invoker = morv_test::openai_invoker_for(server);
  morv_core::LogCapture capture;
  try {
    morv_test::run(invoker->file().upload(Attachment("x", "x.txt", "text/plain", "txt")));
    FAIL() << "no error";
  } catch (const FileOperationError& error) {
    EXPECT_EQ(error.class_name(), "OpenAIFileOperations");
    // `rfind` with position 0 can match only at the very start, so a result of 0 means that the
    // message begins with this prefix.
    EXPECT_EQ(
        error.message().rfind("[OpenAIFileOperations] Failed to execute `file.upload()`: ", 0), 0u)
        << error.message();
    try {
      // The provider's own error travels nested inside the wrapper. If nothing were nested, this
      // call would simply return and the FAIL below would report it.
      std::rethrow_if_nested(error);
      FAIL() << "no cause";
    } catch (const platform::RawProviderError& cause) {
      EXPECT_EQ(cause.class_path(), "openai.RateLimitError");
    }
  }
  EXPECT_TRUE(capture.messages(LogLevel::kInfo).empty());
}

// A download larger than the client allows is refused, not buffered whole.
TEST(OpenAIFileOperations, ADownloadPastTheBodyLimitIsRefused) {
  ProviderServer server;
  // The first chunk of 1024 bytes fits under the limit of 1500 and the second brings the total to
  // 2048, so the limit is crossed partway through the body and not at its start.
  server.reply(
      "GET", "/files/big/content",
      Reply::stream({std::string(1024, 'a'), std::string(1024, 'b')}, "application/octet-stream"));
  // The invoker is put together by hand because the body limit belongs to the HTTP client, which
  // has to be passed in ready made.
  OpenAIInvokerArgs args;
  args.api_key = "sk-test";
  args.base_url = server.base_url();
  platform::http::ClientOptions http_options;
  http_options.limits.max_body_bytes = 1500;
  args.http_client = std::make_shared<platform::http::HttpClient>(http_options);
  auto invoker = OpenAILMInvoker::create("gpt-5-nano", std::move(args));
  try {
    morv_test::run(invoker->file().download("big"));
    FAIL() << "no error";
  } catch (const FileOperationError& error) {
    // The message names the configured limit, so a caller can tell this refusal from a provider
    // error.
    EXPECT_NE(error.message().find("larger than 1500 bytes"), std::string::npos) << error.message();
  }
}

TEST(AnthropicFileOperations, RecordsKeepTheIdAndMimeTypeAndTheRestAsMetadata) {
  ProviderServer server("");
  server.json("POST", "/v1/files", "anthropic/files/file.json");
  server.json("GET", "/v1/files", "anthropic/files/list_page_1.json");
  server.json("GET", "/v1/files", "anthropic/files/list_page_2.json");
  server.json("GET", "/v1/files/file_011", "anthropic/files/file.json");
  // The body opens with a PDF signature under a generic content type, so the type found on
  // download again has to come from the bytes.
  server.reply("GET", "/v1/files/file_011/content",
               Reply::stream({"%PDF-1.7\n", "rest"}, "application/octet-stream"));
  server.json("DELETE", "/v1/files/file_011", "anthropic/files/deleted.json");
  auto invoker = morv_test::anthropic_invoker_for(server);
  auto& files = invoker->file();

  const UploadedAttachment stored =
      morv_test::run(files.upload(Attachment("hello", "notes.txt", "text/plain", "txt")));
  // File calls send the files beta only; a batch creation sends it together with the batch beta.
  EXPECT_EQ(server.requests()[0].header("anthropic-beta"), "files-api-2025-04-14");
  const auto upload = server.requests()[0];
  const auto parts =
      morv_test::parse_multipart(upload.header("Content-Type").value_or(""), upload.body);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "notes.txt");
  EXPECT_EQ(stored.id, "file_011");
  // Unlike OpenAI's record, Anthropic's gives its MIME type a field of its own, so it is taken out
  // of the metadata along with the id. The file name still stays out of its field.
  EXPECT_EQ(stored.mime_type, "text/plain");
  EXPECT_EQ(stored.provider, "anthropic");
  EXPECT_EQ(stored.filename, "");
  EXPECT_FALSE(stored.metadata.contains("id"));
  EXPECT_FALSE(stored.metadata.contains("mime_type"));

  const auto listed = morv_test::run(files.list());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].mime_type, "application/pdf");
  // Request 0 was the upload and request 1 the first page, so index 2 is the second page, asked
  // for with an id from the first as its cursor.
  EXPECT_EQ(server.requests()[2].query, "after_id=file_011");
  EXPECT_EQ(morv_test::run(files.retrieve("file_011")).id, "file_011");
  EXPECT_EQ(morv_test::run(files.download("file_011")).mime_type, "application/pdf");
  morv_test::run(files.delete_(stored));
  EXPECT_EQ(server.last_request().method, "DELETE");
}

TEST(AnthropicFileOperations, ARecordWithoutMimeTypeFailsTheOperationAfterItsLogLine) {
  ProviderServer server("");
  // The record is valid JSON with an id but lacks the MIME type that an Anthropic attachment
  // requires.
  server.reply("GET", "/v1/files/f", Reply::json({{"id", "f"}, {"type", "file"}}));
  auto invoker = morv_test::anthropic_invoker_for(server);
  morv_core::LogCapture capture;
  try {
    morv_test::run(invoker->file().retrieve("f"));
    FAIL() << "no error";
  } catch (const FileOperationError& error) {
    EXPECT_EQ(
        error.message().rfind("[AnthropicFileOperations] Failed to execute `file.retrieve()`: ", 0),
        0u);
  }
  // The line is written once the provider has answered and before the record is read, so its
  // presence in a log does not prove that the operation succeeded.
  EXPECT_TRUE(capture.contains(LogLevel::kInfo, "Retrieved file with ID: 'f'."));
}

// A listing holding a record the library cannot read fails whole; OpenAI reads
// the records after its "Found" line, Anthropic while it lists, before the line.
TEST(FileOperationsListing, AnUnreadableRecordFailsTheListingOnEitherSideOfItsLogLine) {
  struct Case {
    const char* provider;
    // Whether the "Found" line is already written when the unreadable record stops the listing.
    bool logs_found;
  };
  for (const Case& c : {Case{"openai", true}, Case{"anthropic", false}}) {
    SCOPED_TRACE(c.provider);
    const bool openai = std::string(c.provider) == "openai";
    // The Anthropic client names its own "/v1" prefix.
    ProviderServer server(openai ? "/v1" : "");
    // Each lacks a member its provider's record needs: OpenAI the id,
    // Anthropic the MIME type.
    const Json record = openai ? Json{{"object", "file"}, {"filename", "a.txt"}}
                               : Json{{"type", "file"}, {"id", "file_1"}, {"filename", "a.txt"}};
    server.reply("GET", openai ? "/files" : "/v1/files",
                 Reply::json({{"object", "list"}, {"data", {record}}, {"has_more", false}}));
    morv_core::LogCapture capture;
    try {
      if (openai) {
        morv_test::run(morv_test::openai_invoker_for(server)->file().list());
      } else {
        morv_test::run(morv_test::anthropic_invoker_for(server)->file().list());
      }
      // Returning an empty or shortened list would end up here: one bad record must fail the whole
      // call.
      FAIL() << "no error";
    } catch (const FileOperationError& error) {
      EXPECT_NE(error.message().find("Failed to execute `file.list()`: "), std::string::npos)
          << error.message();
    }
    // Compared with a flag and not just asserted, because the two providers differ. Moving the log
    // line or the reading of records in either one breaks this check.
    EXPECT_EQ(capture.contains(LogLevel::kInfo, "Found 1 files."), c.logs_found);
  }
}

// Without a client configuration every operation gets a client of its own,
// closed when the operation ends, whether it succeeded or failed.
TEST(FileOperationsLifecycle, EachOperationOpensAndClosesItsOwnClient) {
  ProviderServer server;
  server.json("GET", "/files/file-abc123", "openai/files/file.json");
  server.error("GET", "/files/nope", 404, "openai/errors/not_found.json");
  auto invoker = morv_test::openai_invoker_for(server);
  morv_test::run(invoker->file().retrieve("file-abc123"));
  EXPECT_THROW(morv_test::run(invoker->file().retrieve("nope")), FileOperationError);
  // Two operations make two connections, so no client is kept for the next call, and the failed
  // one counts like the other.
  EXPECT_EQ(server.http().accept_count(), 2u);
  // The server may notice a close slightly after the client's call has returned, so the test waits
  // for both closes.
  EXPECT_TRUE(server.http().wait_for_closed(2));
}

TEST(FileOperationsGuard, CancellingTheCallerPassesTheCancellationThrough) {
  ProviderServer server;
  // This reply never comes, so the cancellation is the only thing that can end the listing.
  server.reply("GET", "/files", Reply::hang());
  auto invoker = morv_test::openai_invoker_for(server);
  // A context of its own, in place of `run`, lets the test stop between steps and send the signal
  // while the operation is pending.
  boost::asio::io_context context;
  std::exception_ptr outcome;
  boost::asio::cancellation_signal signal;
  // `co_spawn` takes its cancellation slot from the completion handler, so binding the slot there
  // is what connects the signal to the coroutine.
  boost::asio::co_spawn(
      context, [&]() -> boost::asio::awaitable<void> { co_await invoker->file().list(); },
      boost::asio::bind_cancellation_slot(signal.slot(),
                                          [&](std::exception_ptr error) { outcome = error; }));
  // One handler is run first so that the coroutine has started before the signal is sent. The
  // later `run` then carries it through to its completion handler.
  context.run_one();
  signal.emit(boost::asio::cancellation_type::terminal);
  context.run();
  // A null pointer would mean that the coroutine ended normally. The check after it shows that the
  // cancellation was not turned into a FileOperationError as a failed request is.
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(morv_core::is_cancellation(outcome));
}

}  // namespace
