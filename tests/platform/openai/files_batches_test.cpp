/*
 * Runs the file, batch and vector store calls of the asynchronous client against a scripted server
 * and checks both ends of the exchange: what the server recorded and what the caller got back.
 * Replies are scripted on the server first, then a client is built on its base URL, each coroutine
 * is run to completion and the recorded requests are read afterwards. Routes are scripted without
 * the /v1 prefix that the recorded paths carry.
 */
#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/openai/batches.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/files.hpp"
#include "platform/openai/vector_stores.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/multipart_parser.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_test::ProviderServer;
using morv_test::Reply;
using platform::openai::AsyncOpenAI;
using platform::openai::ClientOptions;

// The server must be running while requests are made, so tests declare it before the client and it
// is destroyed after it.
AsyncOpenAI files_client_for(const ProviderServer& server) {
  ClientOptions options;
  options.api_key = morv_core::SecretString("sk-test");
  options.base_url = server.base_url();
  return AsyncOpenAI(std::move(options));
}

TEST(OpenAIFiles, UploadSendsThePurposeAndTheFileAsMultipartParts) {
  ProviderServer server;
  server.json("POST", "/files", "openai/files/file.json");
  AsyncOpenAI client = files_client_for(server);
  // The content holds a CRLF, which is also the line separator of multipart framing, so the file
  // must come back whole rather than be split or rewritten at that point.
  const Json record = morv_test::run(
      client.files().create({"notes.txt", "text/plain", "hello\r\nworld"}, "user_data"));
  EXPECT_EQ(record["id"], "file-abc123");
  const auto request = server.last_request();
  EXPECT_EQ(request.path, "/v1/files");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  const auto parts =
      morv_test::parse_multipart(request.header("Content-Type").value_or(""), request.body);
  // An assertion rather than an expectation, because the indexing below would run past the end if
  // a part were missing.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "purpose");
  EXPECT_EQ(parts[0].data, "user_data");
  // The absence of a filename is what marks this part as a plain form field and not an upload.
  EXPECT_FALSE(parts[0].filename.has_value());
  EXPECT_EQ(parts[1].name, "file");
  EXPECT_EQ(parts[1].filename, "notes.txt");
  EXPECT_EQ(parts[1].content_type, "text/plain");
  EXPECT_EQ(parts[1].data, "hello\r\nworld");
}

TEST(OpenAIFiles, ListFollowsEveryPageWithTheLastIdAsCursor) {
  ProviderServer server;
  // Two replies on one route are served in the order they were scripted: the first GET gets page 1
  // and the second gets page 2.
  server.json("GET", "/files", "openai/files/list_page_1.json");
  server.json("GET", "/files", "openai/files/list_page_2.json");
  AsyncOpenAI client = files_client_for(server);
  const auto records = morv_test::run(client.files().list());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2]["id"], "file-3");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request carries no cursor at all. The second asks for what follows file-2, and the
  // record that arrives next is file-3.
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[1].query, "after=file-2");
}

// A service that answers every page with the same page must not keep the
// caller in the loop for ever.
TEST(OpenAIFiles, ListRefusesAPageThatRepeatsItsCursor) {
  ProviderServer server;
  server.json("GET", "/files", "openai/files/list_page_1.json");
  AsyncOpenAI client = files_client_for(server);
  EXPECT_EQ(morv_test::raised([&] { morv_test::run(client.files().list()); }),
            "openai.APIConnectionError");
  // The first page yields the cursor file-2; the second request sends it and gets the same page,
  // so the same cursor comes up again and the listing stops before a third request.
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(OpenAIFiles, IdentifiersStayInTheirOwnPathSegment) {
  ProviderServer server;
  AsyncOpenAI client = files_client_for(server);
  // No reply is scripted here. The error each call ends in is ignored, since only the request
  // targets matter.
  for (const std::string id : {"../batches", "..", "a b/c?d"}) {
    morv_test::raised([&] { morv_test::run(client.files().retrieve(id)); });
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Escaping the slash is enough here: "..%2Fbatches" is one segment and no longer a step up to
  // the parent.
  EXPECT_EQ(requests[0].target, "/v1/files/..%2Fbatches");
  // Dots need no escaping under the ordinary URL rules, but a segment that is exactly ".." would
  // be resolved away and turn the target into /v1/, so both dots are escaped.
  EXPECT_EQ(requests[1].target, "/v1/files/%2E%2E");
  EXPECT_EQ(requests[2].target, "/v1/files/a%20b%2Fc%3Fd");
}

TEST(OpenAIFiles, ContentArrivesAsAStreamAndAMissingFileRaisesItsStatusError) {
  ProviderServer server;
  server.reply("GET", "/files/file-1/content",
               Reply::stream({"%PDF-1.4\n", "body"}, "application/octet-stream"));
  server.error("GET", "/files/nope/content", 404, "openai/errors/not_found.json");
  AsyncOpenAI client = files_client_for(server);
  // Opening and reading happen in one coroutine, so the connection is used on the context that
  // opened it. The lambda is named because its coroutine reaches the client through the closure,
  // which must outlive the run.
  auto read = [&]() -> boost::asio::awaitable<std::string> {
    auto stream = co_await client.files().content("file-1");
    co_return co_await stream.read_all();
  };
  // The two chunks are joined with nothing between them.
  EXPECT_EQ(morv_test::run(read()), "%PDF-1.4\nbody");
  // The 404 surfaces from content() itself, before any read of the stream.
  EXPECT_EQ(morv_test::raised([&] { morv_test::run(client.files().content("nope")); }),
            "openai.NotFoundError");
}

TEST(OpenAIFiles, DeleteSendsDelete) {
  ProviderServer server;
  server.json("DELETE", "/files/file-abc123", "openai/files/deleted.json");
  AsyncOpenAI client = files_client_for(server);
  EXPECT_EQ(morv_test::run(client.files().delete_("file-abc123"))["deleted"], true);
  EXPECT_EQ(server.last_request().method, "DELETE");
}

TEST(OpenAIBatches, CreateRetrieveListAndCancelReachTheirEndpoints) {
  ProviderServer server;
  server.json("POST", "/batches", "openai/batches/created.json");
  server.json("GET", "/batches/batch_abc", "openai/batches/in_progress.json");
  server.json("GET", "/batches", "openai/batches/list.json");
  server.json("POST", "/batches/batch_abc/cancel", "openai/batches/cancelling.json");
  AsyncOpenAI client = files_client_for(server);
  EXPECT_EQ(morv_test::run(client.batches().create("file-batch-in", "/v1/responses", "24h"))["id"],
            "batch_abc");
  // The comparison is on the raw text, so it also fixes the order of the keys and shows that no
  // further fields are sent.
  EXPECT_EQ(
      server.body(0),
      R"({"input_file_id":"file-batch-in","endpoint":"/v1/responses","completion_window":"24h"})");
  EXPECT_EQ(morv_test::run(client.batches().retrieve("batch_abc"))["status"], "in_progress");
  // Unlike the file listing, which gathers the records of all pages, this returns the page object,
  // and the records sit under "data".
  EXPECT_EQ(morv_test::run(client.batches().list())["data"].size(), 3u);
  EXPECT_EQ(morv_test::run(client.batches().cancel("batch_abc"))["status"], "cancelling");
}

TEST(OpenAIVectorStores, RequestsCarryTheAssistantsBetaAndFileArgumentsJoinTheBody) {
  ProviderServer server;
  server.reply("POST", "/vector_stores", Reply::json({{"id", "vs_1"}, {"object", "vector_store"}}));
  server.reply(
      "POST", "/vector_stores/vs_1/files",
      Reply::json({{"id", "file-1"}, {"vector_store_id", "vs_1"}, {"status", "in_progress"}}));
  AsyncOpenAI client = files_client_for(server);
  morv_test::run(client.vector_stores().create({{"name", "docs"}}));
  EXPECT_EQ(server.body(0), R"({"name":"docs"})");
  EXPECT_EQ(server.last_request().header("OpenAI-Beta"), "assistants=v2");
  morv_test::run(
      client.vector_stores().files().create("vs_1", "file-1", {{"attributes", {{"k", "v"}}}}));
  // The file id comes first and the extra arguments are joined after it in the same object.
  EXPECT_EQ(server.body(1), R"({"file_id":"file-1","attributes":{"k":"v"}})");
  // The file id is already given as a positional argument, so a second one in the extra arguments
  // is refused instead of overriding it.
  EXPECT_THROW(morv_test::run(
                   client.vector_stores().files().create("vs_1", "file-1", {{"file_id", "other"}})),
               morv_core::TypeError);
  // Still the two earlier requests: the clash is found before anything is sent.
  EXPECT_EQ(server.request_count(), 2u);
}

}  // namespace
