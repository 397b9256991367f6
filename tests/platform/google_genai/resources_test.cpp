// The files, batches, file-search-store and operation services against a
// loopback Gen AI service that checks the resumable upload and pages its
// listings.
#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "platform/google_genai/batches.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/file_search_stores.hpp"
#include "platform/google_genai/files.hpp"
#include "platform/google_genai/operations.hpp"
#include "tests/support/genai_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace genai_resources_test {

using morv_core::Json;
using morv_test::GenAiServer;
using platform::google_genai::Client;
using platform::google_genai::ClientOptions;
using platform::google_genai::ListConfig;
using platform::google_genai::Page;

// An environment that answers nullopt for every variable keeps the settings of the machine running
// the tests out of the client.
ClientOptions options_for(const GenAiServer& server) {
  ClientOptions options;
  options.api_key = morv_core::SecretString("AIza-test-key");
  options.base_url = server.base_url();
  options.environment = [](std::string_view) { return std::nullopt; };
  return options;
}

// Keeps the order of the page, so the comparisons below also check the order of the listing. An
// item without a string name makes get throw.
std::vector<std::string> names_of(const Page& page) {
  std::vector<std::string> names;
  for (const Json& item : page.items)
    names.push_back(item["name"].get<std::string>());
  return names;
}

// Three files against a service that lists two at a time give a full page with a token and a last
// page without one.
TEST(GenAiFiles, ListsPageByPageAndDeletes) {
  GenAiServer server;
  Client client(options_for(server));
  for (std::string bytes : {"one", "two", "three"}) {
    // Built inside the loop because the call below moves from it.
    platform::google_genai::UploadFileConfig config{"text/plain", std::nullopt};
    morv_test::run(client.files().upload(bytes, std::move(config)));
  }
  Page first = morv_test::run(client.files().list());
  EXPECT_EQ(names_of(first), (std::vector<std::string>{"files/file-1", "files/file-2"}));
  // A fatal check, since the second listing continues from this token.
  ASSERT_TRUE(first.next_page_token.has_value());
  ListConfig next;
  next.page_token = first.next_page_token;
  Page second = morv_test::run(client.files().list(next));
  EXPECT_EQ(names_of(second), std::vector<std::string>{"files/file-3"});
  EXPECT_FALSE(second.next_page_token.has_value());

  morv_test::run(client.files().delete_("files/file-2"));
  // Three uploads less one deletion. Reading the deleted file afterwards is reported as
  // PermissionDenied, not as NotFound.
  EXPECT_EQ(server.file_count(), 2u);
  EXPECT_EQ(morv_test::raised([&] { morv_test::run(client.files().get("files/file-2")); }),
            "google.genai.errors.PermissionDenied");

  // An empty store answers with no "files" member at all.
  GenAiServer empty;
  Client empty_client(options_for(empty));
  EXPECT_TRUE(morv_test::run(empty_client.files().list()).items.empty());
}

TEST(GenAiResources, RefusesNamesThatWouldLeaveTheirPathBeforeSending) {
  GenAiServer server;
  Client client(options_for(server));
  // One name for each way to go wrong: a parent step, an extra segment, another collection, an
  // empty id, a percent escape and a query string.
  for (const std::string name :
       {"files/../models/x", "files/a/b", "batches/x", "files/", "files/a%2e", "files/a?x=1"}) {
    EXPECT_THROW(morv_test::run(client.files().delete_(name)), morv_core::ValueError) << name;
  }
  // Batches and operations refuse all three: a name of another collection, a parent step behind
  // the right prefix, and a path that ends in a parent step.
  for (const std::string name : {"files/file-1", "batches/../files/x", "fileSearchStores/s/.."}) {
    EXPECT_THROW(morv_test::run(client.batches().get(name)), morv_core::ValueError) << name;
    EXPECT_THROW(morv_test::run(client.operations().get(name)), morv_core::ValueError) << name;
  }
  EXPECT_THROW(morv_test::run(client.file_search_stores().delete_("files/x", true)),
               morv_core::ValueError);
  // Zero requests after all the calls above shows that names are checked before anything goes out,
  // not refused by the service.
  EXPECT_EQ(server.http().request_count(), 0u);
}

TEST(GenAiBatches, CreatesInlineJobsAndReadsThemBack) {
  GenAiServer server;
  // The two states are handed out one per read of the job. The key 1 counts from zero, so the
  // second request of the job is the one that fails.
  server.script_batch_states({"BATCH_STATE_RUNNING", "BATCH_STATE_SUCCEEDED"},
                             {{1, {{"code", 3}, {"message", "Bad part."}}}});
  Client client(options_for(server));
  const Json contents = Json::array({{{"role", "user"}, {"parts", {{{"text", "Hi"}}}}}});
  // One entry has metadata and the other has none, to show below that metadata is optional and
  // stays with its own request.
  std::vector<Json> src = {{{"contents", contents}, {"metadata", {{"key", "a"}}}},
                           {{"contents", contents}}};
  Json job = morv_test::run(
      client.batches().create("gemini-2.5-flash", src, {{"display_name", "nightly"}}));
  EXPECT_EQ(job["name"], "batches/batch-1");
  // Creation answers PENDING and leaves the scripted states for the reads that follow.
  EXPECT_EQ(job["state"], "BATCH_STATE_PENDING");
  EXPECT_EQ(job["display_name"], "nightly");
  EXPECT_FALSE(job.contains("dest"));
  // The client reshapes its arguments: the model gains the "models/" prefix, display_name becomes
  // displayName, and the contents of each source move under "request" while metadata stays beside
  // it.
  EXPECT_EQ(server.batch_bodies().at(0),
            Json({{"batch",
                   {{"model", "models/gemini-2.5-flash"},
                    {"displayName", "nightly"},
                    {"inputConfig",
                     {{"requests",
                       {{"requests",
                         {{{"request", {{"contents", contents}}}, {"metadata", {{"key", "a"}}}},
                          {{"request", {{"contents", contents}}}}}}}}}}}}}));

  EXPECT_EQ(morv_test::run(client.batches().get("batches/batch-1"))["state"],
            "BATCH_STATE_RUNNING");
  // The second read takes the second scripted state, and with it the job gains the "dest" member
  // that was absent at creation.
  Json done = morv_test::run(client.batches().get("batches/batch-1"));
  EXPECT_EQ(done["state"], "BATCH_STATE_SUCCEEDED");
  // Responses stand in the order of the requests: the first carries an answer and its metadata,
  // the second an error in place of a response. One failed request does not keep the job from
  // SUCCEEDED.
  const Json& responses = done["dest"]["inlined_responses"];
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0]["metadata"], Json({{"key", "a"}}));
  EXPECT_EQ(responses[0]["response"]["candidates"][0]["content"]["parts"][0]["text"], "Answer 1.");
  EXPECT_EQ(responses[1]["error"]["message"], "Bad part.");

  // A configuration the job record lacks is refused before anything is sent.
  const std::size_t sent = server.http().request_count();
  EXPECT_THROW(
      morv_test::run(client.batches().create("gemini-2.5-flash", src, {{"temperature", 0.2}})),
      morv_core::ValueError);
  // Compared with the count taken before the call, since this server has already answered the
  // earlier requests.
  EXPECT_EQ(server.http().request_count(), sent);
}

TEST(GenAiBatches, ListsEveryPageCancelsAndDeletes) {
  GenAiServer server;
  server.script_batch_states({"BATCH_STATE_RUNNING"});
  Client client(options_for(server));
  // Empty contents are enough here, as the test looks at the job records and not at any answer.
  const std::vector<Json> src = {{{"contents", Json::array()}}};
  for (int i = 0; i < 3; ++i)
    morv_test::run(client.batches().create("gemini-2.5-flash", src, Json::object()));
  Page first = morv_test::run(client.batches().list());
  EXPECT_EQ(names_of(first), (std::vector<std::string>{"batches/batch-1", "batches/batch-2"}));
  // Still PENDING although the script holds RUNNING: listing jobs does not advance the scripted
  // states.
  EXPECT_EQ(first.items[0]["state"], "BATCH_STATE_PENDING");
  ListConfig next;
  next.page_token = first.next_page_token;
  EXPECT_EQ(names_of(morv_test::run(client.batches().list(next))),
            std::vector<std::string>{"batches/batch-3"});

  // A cancelled job reads as CANCELLED even though the scripted RUNNING state has not been used by
  // any read before it.
  morv_test::run(client.batches().cancel("batches/batch-2"));
  EXPECT_EQ(morv_test::run(client.batches().get("batches/batch-2"))["state"],
            "BATCH_STATE_CANCELLED");
  EXPECT_EQ(server.http().last_request().method, "GET");
  EXPECT_EQ(morv_test::raised([&] { morv_test::run(client.batches().get("batches/batch-9")); }),
            "google.genai.errors.NotFound");
}

// Follows a store through its life: create, list, upload a document, poll the import and delete
// the store together with its content.
TEST(GenAiFileSearchStores, CreateListUploadPollAndForceDelete) {
  GenAiServer server;
  // With 2, the import is unfinished at the first poll and done at the second.
  server.script_import(2);
  Client client(options_for(server));
  Json store = morv_test::run(client.file_search_stores().create({{"display_name", "docs"}}));
  EXPECT_EQ(store["name"], "fileSearchStores/store-1");
  // The store keeps the service's own spelling displayName, whereas a batch job above is returned
  // with display_name.
  EXPECT_EQ(store["displayName"], "docs");
  EXPECT_EQ(names_of(morv_test::run(client.file_search_stores().list())),
            std::vector<std::string>{"fileSearchStores/store-1"});

  Json operation = morv_test::run(client.file_search_stores().upload_to_file_search_store(
      "fileSearchStores/store-1", "report body",
      {{"mime_type", "text/plain"}, {"display_name", "report"}}));
  // The upload returns as soon as the bytes are handed over, with an operation that holds nothing
  // but its name. That name is what the polls below need.
  EXPECT_EQ(operation, Json({{"name", "fileSearchStores/store-1/upload/operations/op-1"}}));
  ASSERT_EQ(server.uploads().size(), 1u);
  EXPECT_EQ(server.uploads()[0].bytes, "report body");
  EXPECT_EQ(server.uploads()[0].mime_type, "text/plain");
  // The configuration goes out in the start request with its snake_case names unchanged, apart
  // from the bytes.
  EXPECT_EQ(server.uploads()[0].start_body,
            Json({{"mime_type", "text/plain"}, {"display_name", "report"}}));

  auto& operations = client.operations();
  // An unfinished operation has no "done" member at all, so callers must test for its presence and
  // not for false.
  EXPECT_FALSE(morv_test::run(operations.get(operation["name"])).contains("done"));
  Json finished = morv_test::run(operations.get(operation["name"]));
  EXPECT_EQ(finished["done"], true);
  EXPECT_EQ(finished["response"]["parent"], "fileSearchStores/store-1");

  // Without a mime_type the upload is refused with a ValueError.
  EXPECT_THROW(morv_test::run(client.file_search_stores().upload_to_file_search_store(
                   "fileSearchStores/store-1", "x", {{"display_name", "no type"}})),
               morv_core::ValueError);
  // The true argument becomes the force=true query checked below.
  morv_test::run(client.file_search_stores().delete_("fileSearchStores/store-1", true));
  const auto request = server.http().last_request();
  EXPECT_EQ(request.method, "DELETE");
  EXPECT_EQ(request.query, "force=true");
  EXPECT_EQ(server.store_count(), 0u);
}

TEST(GenAiResources, AreOfferedByTheDeveloperApiOnly) {
  ClientOptions options;
  options.vertexai = true;
  // An email without a private key is enough, because this test signs and sends nothing.
  options.credentials = platform::google_genai::ServiceAccountCredentials{};
  options.credentials->client_email = "svc@example.iam.gserviceaccount.com";
  options.project = "p";
  options.base_url = "http://127.0.0.1:9";
  Client client(std::move(options));
  // The accessors themselves throw, so no coroutine has to be run to see the refusal.
  EXPECT_THROW(client.batches(), morv_core::ValueError);
  EXPECT_THROW(client.file_search_stores(), morv_core::ValueError);
  EXPECT_THROW(client.operations(), morv_core::ValueError);
}

}  // namespace genai_resources_test
