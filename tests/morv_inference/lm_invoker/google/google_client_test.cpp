/*
 * Drives the Google invoker against a scripted HTTP server and judges it by the requests that
 * arrive, the results and errors it returns, and the lines it logs. Each test queues replies by
 * method and path, builds an invoker whose base URL points at that server, and runs its coroutines
 * to completion. Replies queued on one route are used in order and the last one repeats, so the
 * order of calls in a test must match the order of its replies. The tests cover client lifetime,
 * token exchange, token counting and automatic file upload.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "morv_core/json_depth.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/operations/file_operations/file_operations.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "platform/google_genai/client.hpp"
#include "tests/morv_inference/lm_invoker/google/google_support.hpp"
#include "tests/support/client_modes.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace google_client_test {

using google_test::args_for;
using google_test::GoogleInvokerArgs;
using google_test::GoogleLMInvoker;
using google_test::invoker_for;
using google_test::kGenerate;
using google_test::kStream;
using google_test::LMInvokerOptions;
using morv_core::Json;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
using morv_inference::schema::LMInput;
using morv_inference::schema::Message;
using morv_test::ProviderServer;
using morv_test::RecordedRequest;
using morv_test::Reply;

LMInput hi() {
  return LMInput(std::string("Hi"));
}

// The key is a parameter so that a test can pair one shared config with a second, different
// credential.
std::shared_ptr<GoogleLMInvoker> build(const ProviderServer& server,
                                       std::shared_ptr<const ClientConfig> config,
                                       std::string key = "AIza-test-key") {
  LMInvokerOptions options;
  // A null config leaves the options' default lifecycle in place, which the ephemeral test relies
  // on.
  if (config)
    options.client_config = std::move(config);
  return GoogleLMInvoker::create("gemini-2.5-flash", args_for(server, std::move(key)),
                                 std::move(options));
}

TEST(GoogleClientModes, EphemeralClientPerCallIsClosedOnEveryPath) {
  ProviderServer server("");
  server.json("POST", kGenerate, "google/google-reasoning.json");
  server.error("POST", kGenerate, 400, "google/issue-8943-gemini-2.5-flash-error.json");
  // The stream is cut in the middle of a JSON event, so the call fails after the response has
  // begun and not on its status.
  server.reply(
      "POST", kStream,
      Reply::sse({"data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"Hel"}).cut());
  server.sse("POST", kStream, "google/streams/text-call-text.sse");
  server.reply("POST", "/v1beta/models/gemini-2.5-flash:countTokens",
               Reply::json({{"totalTokens", 7}}));
  // Without a config no client is kept between calls, which is why asking for one throws.
  auto invoker = build(server, nullptr);
  EXPECT_THROW(invoker->client(), morv_core::RuntimeError);
  // The order of these calls follows the queues: on the plain route the good reply precedes the
  // 400, on the streaming route the cut reply precedes the whole one. Swapping two calls would
  // hand each the other's reply.
  morv_test::expect_a_client_per_call(
      server.http(),
      {morv_test::answering_call(*invoker, "There are **3** \"r\"s in the word \"strawberry\"."),
       morv_test::failing_call<morv_inference::exceptions::ProviderInvalidArgsError>(*invoker),
       morv_test::failing_call<morv_inference::exceptions::BaseInvokerError>(*invoker,
                                                                             /*streamed=*/true),
       morv_test::answering_call(*invoker, "I will look that up.Done.", /*streamed=*/true),
       [&]() -> boost::asio::awaitable<void> {
         EXPECT_EQ(co_await invoker->count_input_tokens(hi()), 7);
         // Nothing is retained, so there is nothing to release.
         co_await invoker->release_resources();
       }});
  // Two plain calls, two streamed ones and one count make five, so neither failure was retried and
  // the release sent nothing.
  EXPECT_EQ(server.request_count(), 5u);
}

TEST(GoogleClientModes, PersistentClientIsReusedAndClosedOnceByRelease) {
  ProviderServer server("");
  server.json("POST", kGenerate, "google/google-reasoning.json");
  auto invoker = build(server, ClientConfig::create(ClientLifecycle::kPersistent));
  morv_test::expect_one_kept_client(*invoker, &server.http());
  // The one queued reply serves all three requests, because the last reply of a route repeats.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(GoogleClientModes, SharedClientBelongsToTheClientManager) {
  ProviderServer server("");
  server.json("POST", kGenerate, "google/google-reasoning.json");
  auto manager = std::make_shared<morv_inference::client_management::ClientManager>();
  // Both invokers must be given this same config, since the manager that owns the client is
  // reached through it.
  auto config = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager);
  auto first = build(server, config);
  auto second = build(server, config);
  // Read before any call is made: building the two invokers is enough to register their client,
  // and equal settings give one entry, not two.
  auto tracked = manager->tracked_clients();
  ASSERT_EQ(tracked.size(), 1u);
  // The identity tells clients apart and can be dumped as text, so the raw key must not appear in
  // it.
  EXPECT_EQ(tracked[0].identity.dump().find("AIza-test-key"), std::string::npos);
  // A different key under the same config is refused while building, so an invoker can't end up
  // using a client made for another credential.
  EXPECT_THROW(build(server, config, "AIza-other"), morv_core::ValueError);
  // This runs after the refused build, so it also shows that the refusal left the shared client
  // usable.
  morv_test::expect_one_shared_client(*first, *second, *manager, &server.http());
}

TEST(GoogleVertex, ConcurrentCallsOfOneInvokerShareOneTokenExchange) {
  ProviderServer server("");
  server.reply(
      "POST", "/token",
      Reply::json(
          {{"access_token", "ya29.test-token"}, {"expires_in", 3599}, {"token_type", "Bearer"}}));
  // The project in this path comes from the service account fixture, as the arguments below name
  // neither a project nor a location.
  const std::string path =
      "/v1beta1/projects/foo-project/locations/us-central1/publishers/google/models/"
      "gemini-2.5-flash:generateContent";
  server.json("POST", path, "google/google-reasoning.json");
  Json info = morv_core::parse_json(
      morv_test::read_fixture("google/service_account_jwt.json"))["service_account_json"];
  // Pointing the token address at the same server puts the exchange in the same request log as the
  // calls, so that their order can be compared.
  info["token_uri"] = server.http().url("/token");
  GoogleInvokerArgs args;
  args.credentials_info = info;
  args.model_kwargs = {{"base_url", server.base_url()}};
  auto invoker = GoogleLMInvoker::create("gemini-2.5-flash", std::move(args));
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    // The three calls must overlap. Awaited one after another, the later two could simply find a
    // stored token, and the test would not show that callers arriving during an exchange wait for
    // it.
    co_await (invoker->invoke(hi()) && invoker->invoke(hi()) && invoker->invoke(hi()));
  }());
  auto requests = server.requests();
  // A client per call, and one token exchange for the three calls at once.
  ASSERT_EQ(requests.size(), 4u);
  // The exchange has to come first, since the calls need its token for their Authorization header.
  EXPECT_EQ(requests[0].path, "/token");
  EXPECT_EQ(requests[1].path, path);
  EXPECT_EQ(requests[3].path, path);
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer ya29.test-token");
  // With a service account the bearer token is the only credential sent; the API key header must
  // be absent, not empty.
  EXPECT_EQ(requests[2].header("x-goog-api-key"), std::nullopt);
}

TEST(GoogleQueries, ContextWindowIsAskedEveryTimeAndCountsWarnAboutWhatTheyLeaveOut) {
  ProviderServer server("");
  server.reply("GET", "/v1beta/models/gemini-2.5-flash",
               Reply::json({{"name", "models/gemini-2.5-flash"},
                            {"inputTokenLimit", 1048576},
                            {"outputTokenLimit", 65536}}));
  // The first count gets an object without a total, which must read as 0 and not as an error. The
  // next reply then serves both remaining counts.
  server.reply("POST", "/v1beta/models/gemini-2.5-flash:countTokens", Reply::json(Json::object()));
  server.reply("POST", "/v1beta/models/gemini-2.5-flash:countTokens",
               Reply::json({{"totalTokens", 12}}));
  auto plain = invoker_for(server);
  LMInvokerOptions searching;
  searching.tools =
      std::vector<morv_inference::schema::LMTool>{morv_inference::schema::NativeTool::web_search()};
  auto searcher = invoker_for(server, std::move(searching));
  morv_core::LogCapture logs;
  const LMInput system_first(
      std::vector<Message>{Message::system("Be brief."), Message::user("Hi")});
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    auto window = co_await plain->get_context_window();
    EXPECT_EQ(window.max_input_tokens, 1048576);
    EXPECT_EQ(window.max_output_tokens, 65536);
    // The result is dropped on purpose: this call matters only for the request total, two window
    // queries plus three counts making five. A cached window would give four.
    co_await plain->get_context_window();
    const std::int64_t none = co_await plain->count_input_tokens(hi());
    EXPECT_EQ(none, 0);
    // A lone user message is counted whole, so there is nothing to warn about yet.
    EXPECT_EQ(logs.count(morv_core::LogLevel::kWarning, "input token counting"), 0u);
    const std::int64_t with_system = co_await plain->count_input_tokens(system_first);
    EXPECT_EQ(with_system, 12);
    const std::int64_t with_tools = co_await searcher->count_input_tokens(hi());
    EXPECT_EQ(with_tools, 12);
  }());
  // Both warnings come after the plain count: the system message and the search tool are what the
  // remaining two counts leave out.
  EXPECT_EQ(logs.count(morv_core::LogLevel::kWarning, "input token counting for system"), 2u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  // Requests 0 and 1 are the window queries and 2 is the plain count, so 3 is the one with the
  // system message. Its body holds the user turn alone.
  EXPECT_EQ(requests[3].body, R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}]})");
}

// Ten parts of a little over 10 MiB: the input passes 100 MB only together.
std::vector<Message> large_input(std::size_t count, std::size_t size) {
  std::vector<Message> messages;
  std::vector<morv_inference::schema::MessageContent> user = {std::string("Compare these.")};
  std::vector<morv_inference::schema::MessageContent> model;
  // Part 3 goes to the model's message and the rest follow the text in the user's. With ten parts
  // the user message has 1 + 9 = 10 entries, and part 4 lands at index 4 because part 3 is missing
  // before it.
  for (std::size_t i = 0; i < count; ++i) {
    // Adding the index makes every length unique. The upload handler below builds file ids from
    // the length, so a file placed in the wrong message or slot shows up as a wrong URI.
    auto attachment = morv_inference::schema::attachment::Attachment::from_bytes(
        std::string(size + i, static_cast<char>('a' + i)), "part" + std::to_string(i) + ".txt");
    (i == 3 ? model : user).push_back(attachment);
  }
  messages.push_back(Message::create(morv_inference::schema::MessageRole::kUser, user));
  messages.push_back(Message::create(morv_inference::schema::MessageRole::kAssistant, model));
  messages.push_back(Message::user("Well?"));
  return messages;
}

TEST(GoogleAutoUpload, LargeInputsUploadWithinTheBoundIntoTheirOwnPlaces) {
  ProviderServer server("");
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  std::atomic<int> uploads{0};
  // One upload makes two requests on this route: a start command, answered with an address in a
  // header, and then the bytes, posted to that address. The query string does not affect which
  // route is matched.
  server.http().route("POST", "/upload/v1beta/files", [&](const RecordedRequest& request) {
    if (request.header("X-Goog-Upload-Command") == "start") {
      // The counter rises at the start command and falls when the bytes arrive, so it measures
      // uploads that are between their two requests.
      most = std::max(most.load(), ++in_flight);
      // The short delay keeps started uploads open long enough to overlap; with instant replies
      // the peak could stay low even without a bound.
      return Reply::json(Json::object())
          .header("X-Goog-Upload-URL",
                  server.http().url("/upload/v1beta/files?upload_id=" +
                                    *request.header("X-Goog-Upload-Header-Content-Length")))
          .after(std::chrono::milliseconds(5));
    }
    --in_flight;
    // The id is the body length: part 4 has 11010048 + 4 bytes and becomes "f11010052".
    const std::string id = "f" + std::to_string(request.body.size());
    ++uploads;
    // The file is reported as ACTIVE at once, so no status polling is needed and no GET route is
    // registered.
    return Reply::json({{"file",
                         {{"name", "files/" + id},
                          {"uri", "https://generativelanguage.googleapis.com/v1beta/files/" + id},
                          {"mimeType", "text/plain"},
                          {"state", "ACTIVE"}}}});
  });
  server.json("POST", kGenerate, "google/responses/tool-call-final.json");
  GoogleInvokerArgs args = args_for(server);
  args.auto_upload = morv_inference::schema::AutoUploadConfig::create(true, 3);
  auto invoker = GoogleLMInvoker::create("gemini-2.5-flash", std::move(args));
  // This is 11010048 bytes. Ten parts come to 110100525 with their added indexes, about 105 MiB,
  // so the total is over the threshold while each part is far below it.
  const std::size_t size = 10 * 1024 * 1024 + 512 * 1024;
  std::vector<Message> messages = large_input(10, size);
  morv_core::LogCapture logs;
  auto answer = morv_test::run(invoker->invoke(LMInput(messages)));
  EXPECT_EQ(answer.text(), "It is sunny in Paris.");
  EXPECT_EQ(uploads.load(), 10);
  EXPECT_LE(most.load(), 3);
  EXPECT_TRUE(logs.contains(morv_core::LogLevel::kInfo,
                            "MB) exceeds the threshold (100.00 MB) for inline attachments usage."));
  // The caller's messages keep their bytes; the request names each file in
  // the place of its attachment.
  EXPECT_EQ(std::get<morv_inference::schema::AttachmentPtr>(messages[0].contents[1])->data.size(),
            size);
  // The last recorded request is the generate call, because it can be written only once every
  // upload has returned its URI.
  Json contents = server.requests().back().json()["contents"];
  ASSERT_EQ(contents.size(), 3u);
  ASSERT_EQ(contents[0]["parts"].size(), 10u);
  EXPECT_EQ(contents[0]["parts"][0], Json({{"text", "Compare these."}}));
  EXPECT_EQ(contents[0]["parts"][4]["file_data"]["file_uri"],
            "https://generativelanguage.googleapis.com/v1beta/files/f" + std::to_string(size + 4));
  EXPECT_EQ(contents[1]["parts"][0]["file_data"]["file_uri"],
            "https://generativelanguage.googleapis.com/v1beta/files/f" + std::to_string(size + 3));
  EXPECT_EQ(contents[1]["role"], "model");
  // Not one attachment may still travel as bytes, including the one in the model's message.
  EXPECT_EQ(server.requests().back().body.find("inline_data"), std::string::npos);
}

TEST(GoogleAutoUpload, AFailedUploadCancelsTheOthersAndSendsNoRequest) {
  ProviderServer server("");
  // Eight parts of 13 MiB make 104 MiB, enough to trigger uploading, with five inputs still
  // waiting when the first three are in flight.
  const std::size_t size = 13 * 1024 * 1024;
  std::atomic<int> starts{0};
  // The third upload to arrive fails, whichever input it carries: by then
  // all three in flight have started, whatever order they reach the server in.
  server.http().route("POST", "/upload/v1beta/files", [&](const RecordedRequest&) {
    if (++starts == 3) {
      return Reply::json(
          {{"error", {{"code", 500}, {"message", "Backend error."}, {"status", "INTERNAL"}}}}, 500);
    }
    // These uploads get no answer, so the call can return only by cancelling them; waiting for
    // them to finish would block the test.
    return Reply::hang();
  });
  // The route is registered so that a generate request sent by mistake would succeed and be caught
  // by the loop at the end.
  server.json("POST", kGenerate, "google/responses/tool-call-final.json");
  GoogleInvokerArgs args = args_for(server);
  args.auto_upload = morv_inference::schema::AutoUploadConfig::create(true, 3);
  auto invoker = GoogleLMInvoker::create("gemini-2.5-flash", std::move(args));
  std::vector<Message> messages = large_input(8, size);
  const std::string failure =
      morv_test::run(morv_test::awaited_error_of<morv_inference::exceptions::FileOperationError>(
          invoker->invoke(LMInput(messages))));
  EXPECT_TRUE(failure.find("Failed to execute `file.upload()`: ") != std::string::npos) << failure;
  // Exactly three starts means that the failed upload was not tried again and none of the five
  // waiting inputs was begun.
  EXPECT_EQ(starts.load(), 3);
  for (const auto& request : server.requests())
    EXPECT_NE(request.path, kGenerate);
}

TEST(GoogleAutoUpload, AnUploadWaitsForTheFileToBeActiveOrReportsItsFailure) {
  morv_test::FakeHttpServer server;
  const std::string upload_url = server.url("/upload/v1beta/files?upload_id=1");
  server.route("POST", "/upload/v1beta/files", [&](const RecordedRequest& request) {
    if (request.header("X-Goog-Upload-Command") == "start")
      return Reply::json(Json::object()).header("X-Goog-Upload-URL", upload_url);
    // Both bodies are four bytes long, so the content and not the length decides which file is
    // named.
    const std::string name = request.body == "good" ? "files/good" : "files/bad";
    // The reply has no URI and is still PROCESSING, so the upload has to ask for the file's status
    // before it can return.
    return Reply::json({{"file", {{"name", name}, {"state", "PROCESSING"}}}});
  });
  // The first status query still says PROCESSING, which forces a second one; a single check would
  // return an unfinished file.
  server.route("GET", "/v1beta/files/good",
               std::vector<Reply>{Reply::json({{"name", "files/good"}, {"state", "PROCESSING"}}),
                                  Reply::json({{"name", "files/good"},
                                               {"uri", "https://files.example/good"},
                                               {"mimeType", "text/plain"},
                                               {"sizeBytes", "4"},
                                               {"state", "ACTIVE"}})});
  server.route("GET", "/v1beta/files/bad",
               Reply::json({{"name", "files/bad"},
                            {"state", "FAILED"},
                            {"error", {{"code", 3}, {"message", "Unsupported video codec."}}}}));
  GoogleInvokerArgs args;
  args.api_key = morv_core::SecretString("AIza-test-key");
  args.model_kwargs = {{"base_url", server.base_url()}};
  // A zero interval removes the pause between status queries, so the test doesn't wait in real
  // time.
  args.upload_status_interval = std::chrono::milliseconds(0);
  auto invoker = GoogleLMInvoker::create("gemini-2.5-flash", std::move(args));
  auto good = morv_inference::schema::attachment::Attachment::from_bytes("good", "a.txt");
  auto bad = morv_inference::schema::attachment::Attachment::from_bytes("bad!", "b.txt");
  morv_core::LogCapture logs;
  auto uploaded = std::make_shared<morv_inference::schema::attachment::UploadedAttachment>(
      morv_test::run(invoker->file().upload(*good)));
  ASSERT_NE(uploaded, nullptr);
  EXPECT_EQ(uploaded->id, "files/good");
  EXPECT_EQ(uploaded->provider, "google");
  EXPECT_EQ(uploaded->url, "https://files.example/good");
  // The type reported by the server is kept in the metadata only, and the attachment's own field
  // stays empty.
  EXPECT_EQ(uploaded->mime_type, "");
  // The size stays the string "4" that the server sent; it is not turned into a number.
  EXPECT_EQ(uploaded->metadata,
            Json({{"mime_type", "text/plain"}, {"size_bytes", "4"}, {"state", "ACTIVE"}}));
  EXPECT_TRUE(logs.contains(morv_core::LogLevel::kInfo, "Uploaded file with ID: 'files/good'."));
  try {
    morv_test::run(invoker->file().upload(*bad));
    // Reached only if the upload returns normally, which would otherwise let the test pass without
    // checking anything.
    ADD_FAILURE() << "no error";
  } catch (const morv_inference::exceptions::FileOperationError& error) {
    EXPECT_NE(std::string(error.what())
                  .find("Failed to upload file with ID: 'files/bad': Unsupported video codec."),
              std::string::npos)
        << error.what();
  }
}

}  // namespace google_client_test
