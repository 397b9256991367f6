/*
 * These tests run AsyncClient against a scripted XaiServer. A test queues the replies it wants,
 * builds a client on the server's address and drives one or more coroutines to their end with
 * morv_test::run. It then checks two sides: the Json or error the caller gets, and the calls the
 * server recorded, with their method, key, deadline and request. Replies must be queued before the
 * call that uses them. A client is declared after its server, so it is destroyed first.
 */
#include "platform/xai/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "morv_core/errors.hpp"
#include "platform/xai/errors.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"
#include "tests/support/xai_server.hpp"

namespace {

using morv_core::Json;
using platform::xai::AsyncClient;
using platform::xai::ClientOptions;

// The timeout is in seconds and becomes the deadline of each call. Tests about deadlines pass
// their own: 12.5 to read it back on the server, 0.05 to let it run out.
ClientOptions options_for(const morv_test::XaiServer& server, double timeout = 30.0) {
  ClientOptions options;
  options.api_key = morv_core::SecretString("xai-test-key");
  options.api_host = server.address();
  options.timeout = timeout;
  return options;
}

// The extra pair of braces around each inner object makes a list of one: "messages" is an array
// holding one message, and its "content" an array holding one text part. The result is a fresh
// value, so a test may add fields to it freely.
Json hello_request() {
  return {{"model", "grok-4"},
          {"messages", {{{"role", "ROLE_USER"}, {"content", {{{"text", "Hi"}}}}}}}};
}

TEST(XaiClient, SampleSendsTheRequestWithKeyAndDeadlineAndReadsTheView) {
  morv_test::XaiServer server;
  server.completion("xai/completions/tools.json");
  AsyncClient client(options_for(server, 12.5));
  Json request = hello_request();
  // The fields below use the short forms a caller writes; the request comparison further down
  // shows what each becomes on the wire, for instance "high" as EFFORT_HIGH and "auto" as an
  // object with a mode.
  request["reasoning_effort"] = "high";
  request["include"] = {"code_execution_call_output"};
  request["tool_choice"] = "auto";
  request["temperature"] = 0.5;
  Json response = morv_test::run(client.sample(request));

  ASSERT_EQ(server.call_count(), 1u);
  const auto call = server.calls()[0];
  EXPECT_EQ(call.method, "GetCompletion");
  EXPECT_EQ(call.authorization, "Bearer xai-test-key");
  // The deadline is optional, so this stops the test before the dereferences below if the call
  // carried none.
  ASSERT_TRUE(call.deadline_seconds);
  EXPECT_GT(*call.deadline_seconds, 0.0);
  // The wire carries the timeout rounded up to its precision.
  EXPECT_LT(*call.deadline_seconds, 13.5);
  // The whole request is compared, so a field sent in excess fails as much as a missing one. The
  // "n" of 1 is not in the caller's request; the client adds it.
  EXPECT_EQ(call.request,
            Json::parse(R"({"messages":[{"content":[{"text":"Hi"}],"role":"ROLE_USER"}],
    "model":"grok-4","n":1,"temperature":0.5,"tool_choice":{"mode":"TOOL_MODE_AUTO"},
    "reasoning_effort":"EFFORT_HIGH","include":["INCLUDE_OPTION_CODE_EXECUTION_CALL_OUTPUT"]})"));

  // The last assistant output answers; tool calls of every assistant output
  // and every tool output are kept, in order.
  EXPECT_EQ(response["content"], "The answer is 42. Let me look up the weather.");
  EXPECT_EQ(response["finish_reason"], "REASON_TOOL_CALLS");
  // The count is asserted before indexing, because operator[] past the end of a Json array is not
  // a checked access.
  ASSERT_EQ(response["tool_calls"].size(), 3u);
  EXPECT_EQ(response["tool_calls"][0]["type"], 4);
  EXPECT_EQ(response["tool_calls"][2]["function"]["name"], "get_weather");
  EXPECT_EQ(response["tool_calls"][2]["function"]["arguments"], R"({"city": "Paris"})");
  ASSERT_EQ(response["tool_outputs"].size(), 1u);
  // The tool's output is a string that itself holds JSON and is handed on unparsed. The doubled
  // backslash puts a backslash and an n into the text, not a line break.
  EXPECT_EQ(response["tool_outputs"][0]["message"]["content"],
            "{\"stdout\": \"42\\n\", \"stderr\": \"\"}");
  EXPECT_EQ(response["citations"].size(), 2u);
  EXPECT_EQ(response["usage"]["prompt_tokens"], 310);
  EXPECT_EQ(response["usage"]["reasoning_tokens"], 0);
  EXPECT_EQ(response["usage"]["server_side_tools_used"], Json::parse("[3, 1]"));
}

TEST(XaiClient, AResponseWithoutUsageHasNoUsageAndAnEmptyOneReadsAsZeros) {
  morv_test::XaiServer server;
  server.reply(
      Json::parse(R"({"outputs": [{"message": {"content": "Hi", "role": "ROLE_ASSISTANT"}}]})"));
  // Replies are used in the order queued: the first sample() gets the one without usage, the
  // second this one, which has a usage object but no outputs at all.
  server.reply(Json::parse(R"({"usage": {}})"));
  AsyncClient client(options_for(server));
  Json bare = morv_test::run(client.sample(hello_request()));
  // contains() is needed here: reading bare["usage"] on a Json that is not const would insert a
  // null under that key instead of telling that it is absent.
  EXPECT_FALSE(bare.contains("usage"));
  // The reply has no finish reason, and the view still has the field, as an empty string rather
  // than null.
  EXPECT_EQ(bare["finish_reason"], "");
  Json empty = morv_test::run(client.sample(hello_request()));
  EXPECT_EQ(empty["usage"]["prompt_tokens"], 0);
  EXPECT_EQ(empty["content"], "");
}

TEST(XaiClient, StreamAccumulatesTheSameResponseAsSample) {
  morv_test::XaiServer server;
  // The streamed and the unary reply are queued side by side; stream() and sample() call different
  // methods, GetCompletionChunk and GetCompletion.
  server.chunks("xai/streams/tools.jsonl");
  server.completion("xai/completions/tools.json");
  AsyncClient client(options_for(server));
  // The coroutine uses the captures of a temporary lambda. That temporary lives until the end of
  // this full expression, and run() finishes the coroutine within it, so the references stay valid
  // throughout.
  auto [items, streamed] = morv_test::run(
      [&]() -> boost::asio::awaitable<std::pair<std::vector<platform::xai::ChatStreamItem>, Json>> {
        auto stream = co_await client.stream(hello_request());
        std::vector<platform::xai::ChatStreamItem> seen;
        // next() gives an empty optional once the stream has ended well, which ends the loop; a
        // failed stream throws from it instead.
        while (auto item = co_await stream->next()) {
          seen.push_back(std::move(*item));
        }
        // response() is read after the last item, so it is the complete accumulated response and
        // can be set against the one from sample().
        co_return std::pair{std::move(seen), stream->response()};
      }());
  Json sampled = morv_test::run(client.sample(hello_request()));

  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(server.calls()[0].method, "GetCompletionChunk");
  // The tool output's delta is not an assistant's: no choice, no text.
  EXPECT_EQ(items[1].chunk["choices"].size(), 0u);
  EXPECT_EQ(items[1].chunk["content"], "");
  EXPECT_EQ(items[2].chunk["content"], "The answer is 42.");
  // An item's response is what has accumulated up to that chunk, while its chunk is that piece
  // alone. So usage is still absent at the third item and present at the fifth.
  EXPECT_FALSE(items[2].response.contains("usage"));
  EXPECT_EQ(items[4].response["usage"]["prompt_tokens"], 310);
  EXPECT_EQ(items[4].response["finish_reason"], "REASON_TOOL_CALLS");
  // The ids are left out of the comparison, as the two replies come from separate fixtures;
  // everything else has to match.
  sampled.erase("id");
  streamed.erase("id");
  EXPECT_EQ(streamed, sampled);
}

TEST(XaiClient, StatusesBecomeRpcErrorsWithTheirStatusText) {
  struct Case {
    int code;
    const char* status;
  };
  // Each status gets its own server and client, so the call count checked at the end starts from
  // zero for every case.
  for (const Case& c :
       {Case{4, "StatusCode.DEADLINE_EXCEEDED"}, Case{14, "StatusCode.UNAVAILABLE"},
        Case{16, "StatusCode.UNAUTHENTICATED"}, Case{8, "StatusCode.RESOURCE_EXHAUSTED"}}) {
    morv_test::XaiServer server;
    server.status(c.code, "scripted failure");
    AsyncClient client(options_for(server));
    try {
      morv_test::run(client.sample(hello_request()));
      // Reached only when sample() returns normally. ADD_FAILURE records the failure and goes on,
      // so the remaining statuses are still tried.
      ADD_FAILURE() << c.status << " did not fail";
    } catch (const platform::RawProviderError& error) {
      EXPECT_EQ(error.class_path(), "grpc.aio.AioRpcError");
      EXPECT_EQ(error.grpc_status(), c.status);
      EXPECT_STREQ(error.what(), "scripted failure");
    }
    // Channel retries are off: a failed call is sent once.
    EXPECT_EQ(server.call_count(), 1u) << c.status;
  }
}

TEST(XaiClient, AStreamThatFailsAfterChunksRaisesAfterThem) {
  morv_test::XaiServer server;
  auto chunks = morv_test::read_json_lines("xai/streams/text.jsonl");
  // The server sends these two chunks first and only then ends the call with status 13.
  server.status(13, "backend died", {chunks[0], chunks[1]});
  AsyncClient client(options_for(server));
  // Kept outside the coroutine, so the count survives the exception that ends it.
  std::size_t seen = 0;
  std::string raised = morv_test::raised([&] {
    morv_test::run([&]() -> boost::asio::awaitable<void> {
      auto stream = co_await client.stream(hello_request());
      while (co_await stream->next()) {
        ++seen;
      }
    }());
  });
  EXPECT_EQ(raised, "grpc.aio.AioRpcError");
  EXPECT_EQ(seen, 2u);
}

TEST(XaiClient, RealDeadlineAndRefusedConnectionTranslateToTheirStatuses) {
  {
    morv_test::XaiServer server;
    // The server never answers, so only the 0.05 second deadline can end this call.
    server.hang({});
    AsyncClient client(options_for(server, 0.05));
    auto error = morv_test::raised_error([&] { morv_test::run(client.sample(hello_request())); });
    EXPECT_EQ(error.grpc_status(), "StatusCode.DEADLINE_EXCEEDED");
  }
  // The inner scope borrows a port from a real server and then destroys that server. Nothing
  // listens on the port afterwards, so connecting to it is refused.
  int closed_port = 0;
  {
    morv_test::XaiServer gone;
    closed_port = std::stoi(gone.address().substr(gone.address().rfind(':') + 1));
  }
  ClientOptions options;
  options.api_key = morv_core::SecretString("k");
  options.api_host = "127.0.0.1:" + std::to_string(closed_port);
  // Long enough for the refusal to arrive first; with a very short timeout the call could end as
  // DEADLINE_EXCEEDED instead.
  options.timeout = 10;
  AsyncClient client(options);
  auto error = morv_test::raised_error([&] { morv_test::run(client.sample(hello_request())); });
  EXPECT_EQ(error.grpc_status(), "StatusCode.UNAVAILABLE");
}

TEST(XaiClient, CancellingTheAwaitingCoroutineCancelsTheStream) {
  morv_test::XaiServer server;
  auto chunks = morv_test::read_json_lines("xai/streams/text.jsonl");
  // One chunk arrives and then nothing more, so the first read succeeds and the second stays
  // waiting until it is cancelled.
  server.hang({chunks[0]});
  AsyncClient client(options_for(server));

  boost::asio::io_context context;
  boost::asio::cancellation_signal signal;
  std::exception_ptr outcome;
  bool got_first = false;
  // The slot is bound to the completion handler, which is where co_spawn looks for it; emitting
  // the signal then reaches whatever the coroutine is waiting on. The type emitted is terminal
  // because a spawned coroutine reacts to that type alone by default. The handler stores the
  // exception that ended the coroutine, or null if it returned normally.
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        auto stream = co_await client.stream(hello_request());
        got_first = (co_await stream->next()).has_value();
        // Cancels once this coroutine waits in its next read, however early
        // the first chunk came; a cancelled timer would not remember a
        // cancel that came before anyone waited on it.
        boost::asio::post(context, [&] { signal.emit(boost::asio::cancellation_type::terminal); });
        co_await stream->next();
      },
      boost::asio::bind_cancellation_slot(signal.slot(),
                                          [&](std::exception_ptr error) { outcome = error; }));
  // run() returns when no work is left, so the coroutine has finished and outcome is set when the
  // checks begin.
  context.run();

  EXPECT_TRUE(got_first);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(morv_core::is_cancellation(outcome));
  // The cancel has to reach the server too, not just free the waiting coroutine.
  EXPECT_TRUE(server.wait_for_cancelled());
}

TEST(XaiClient, CancellingAWaitingUnaryCallCancelsIt) {
  morv_test::XaiServer server;
  // With no reply at all the call stays pending, so within its 30 second deadline only the cancel
  // can end it.
  server.hang({});
  AsyncClient client(options_for(server));
  const std::exception_ptr outcome =
      morv_test::cancelled_after_calls(server, client.sample(hello_request()));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(morv_core::is_cancellation(outcome));
  EXPECT_TRUE(server.wait_for_cancelled());
}

// More chunks (and more bytes) than the client reads ahead of its consumer:
// they come in order, none lost or repeated, and a failure that follows them
// is raised only after the last of them.
TEST(XaiClient, ALongStreamArrivesWholeAndInOrderBeforeItsStatus) {
  // Each piece starts with its own number and ends in a comma, so a lost, repeated or swapped
  // piece changes the joined text. The 30 large pieces, numbers 0, 10 and so on to 290, add up to
  // 6,000,000 bytes of padding.
  std::vector<Json> chunks;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    // Every tenth piece is large, so the bytes held pass their bound too.
    std::string piece = std::to_string(i) + (i % 10 == 0 ? std::string(200000, 'x') : "") + ",";
    expected += piece;
    chunks.push_back(
        {{"outputs", {{{"delta", {{"role", "ROLE_ASSISTANT"}, {"content", piece}}}}}}});
  }
  // Code 0 is a successful end and 13 a failure; both must deliver the same 300 chunks first.
  for (int code : {0, 13}) {
    morv_test::XaiServer server;
    server.status(code, code == 0 ? "" : "backend died", chunks);
    AsyncClient client(options_for(server));
    // Both tallies live outside the coroutine, so they can be checked even when the failing status
    // ends it with an exception.
    std::string text;
    std::size_t seen = 0;
    std::string raised = morv_test::raised([&] {
      morv_test::run([&]() -> boost::asio::awaitable<void> {
        auto stream = co_await client.stream(hello_request());
        while (auto item = co_await stream->next()) {
          text += item->chunk["content"].get<std::string>();
          if (++seen == 1) {
            // A pause gives the reader the time to fill what it may hold and
            // stop; the checks below hold however long it takes.
            boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor,
                                            std::chrono::milliseconds(100));
            co_await pause.async_wait(boost::asio::use_awaitable);
          }
        }
        // Reached only with code 0. With 13 the last next() throws past this line, and the checks
        // after the coroutine cover what was read.
        EXPECT_EQ(stream->response()["content"], expected);
      }());
    });
    EXPECT_EQ(seen, chunks.size()) << code;
    EXPECT_EQ(text, expected) << code;
    EXPECT_EQ(raised, code == 0 ? "<no error>" : "grpc.aio.AioRpcError");
  }
}

TEST(XaiClient, DroppingAStreamMidwayCancelsTheCall) {
  morv_test::XaiServer server;
  auto chunks = morv_test::read_json_lines("xai/streams/text.jsonl");
  server.hang({chunks[0]});
  AsyncClient client(options_for(server));
  // The stream is a local of the coroutine and is destroyed when it returns, with the call still
  // open. The client outlives the wait below, so it is dropping the stream, not the client, that
  // must cancel the call.
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    auto stream = co_await client.stream(hello_request());
    EXPECT_TRUE((co_await stream->next()).has_value());
  }());
  EXPECT_TRUE(server.wait_for_cancelled());
}

// A closed client that something still holds keeps no connection open; a
// stream opened before the close reads on to its end.
TEST(XaiClient, ClosingEndsTheConnectionOnceItsCallsEnd) {
  morv_test::XaiServer server({.count_connections = true});
  const auto sent = morv_test::read_json_lines("xai/streams/text.jsonl");
  server.stream(sent);
  AsyncClient client(options_for(server));
  std::size_t chunks = 0;
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    auto stream = co_await client.stream(hello_request());
    // The stream is read only after close() has returned, so a close() that waited for open calls
    // to end would hang here.
    co_await client.close();
    while (co_await stream->next()) {
      ++chunks;
    }
  }());
  EXPECT_EQ(chunks, sent.size());
  EXPECT_TRUE(client.is_closed());
  // The client is still in scope, so the connection must end through close() and the end of the
  // stream, not through the destructor.
  EXPECT_TRUE(server.wait_for_closed(1));
  EXPECT_EQ(server.connection_count(), 1u);
  // A closed client refuses new calls with an error of its own instead of connecting again.
  EXPECT_THROW(morv_test::run(client.sample(hello_request())), morv_core::RuntimeError);
}

TEST(XaiClient, OptionsAndRequestsAreCheckedBeforeAnythingIsSent) {
  morv_test::XaiServer server;
  AsyncClient client(options_for(server));
  Json unknown = hello_request();
  // A field name the client does not know is refused, not dropped or passed on.
  unknown["temprature"] = 1;
  EXPECT_THROW(morv_test::run(client.sample(unknown)), morv_core::ValueError);
  Json effort = hello_request();
  // The name of the field is right here and only its value is unknown, which raises the same
  // ValueError.
  effort["reasoning_effort"] = "xhigh";
  EXPECT_THROW(morv_test::run(client.sample(effort)), morv_core::ValueError);
  EXPECT_EQ(server.call_count(), 0u);

  // An unknown option name raises TypeError, unlike an unknown request field, which raises
  // ValueError.
  EXPECT_THROW(ClientOptions::from_json({{"max_retries", 0}}), morv_core::TypeError);
  auto options = ClientOptions::from_json(
      {{"timeout", 3},
       {"channel_options", Json::array({Json::array({"grpc.enable_retries", 0})})},
       {"api_host", "h:1"}});
  EXPECT_EQ(options.timeout, 3.0);
  EXPECT_EQ(options.api_host, "h:1");
  ::unsetenv("XAI_API_KEY");
  // The variable is cleared first so that no key can come from the environment; without one the
  // constructor itself throws, before any call is made.
  EXPECT_THROW(AsyncClient(ClientOptions{}), morv_core::ValueError);
}

TEST(XaiClient, ImageAndModelCallsReadTheirViews) {
  morv_test::XaiServer server;
  server.reply(Json::parse(
      R"({"images": [{"base64": "data:image/png;base64,iVBORw0KGgo=", "respect_moderation": true}], "model": "grok-2-image-1212"})"));
  server.reply(Json::parse(
      R"({"name": "grok-4-0709", "max_prompt_length": 256000, "aliases": ["grok-4"]})"));
  AsyncClient client(options_for(server));
  Json image = morv_test::run(client.generate_image({{"model", "grok-2-image"},
                                                     {"prompt", "a cat"},
                                                     {"image_format", "base64"},
                                                     {"aspect_ratio", "16:9"}}));
  Json model = morv_test::run(client.get_language_model("grok-4"));
  EXPECT_EQ(image["base64"], "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_FALSE(image.contains("usage"));
  // The caller's names and values are translated: "image_format" is sent as "format" with an enum
  // name, and "16:9" as IMG_ASPECT_RATIO_16_9.
  EXPECT_EQ(
      server.request(0),
      Json::parse(
          R"({"prompt":"a cat","model":"grok-2-image","format":"IMG_FORMAT_BASE64","aspect_ratio":"IMG_ASPECT_RATIO_16_9"})"));
  EXPECT_EQ(model["max_prompt_length"], 256000);
  EXPECT_EQ(server.calls()[1].method, "GetLanguageModel");
  EXPECT_EQ(server.request(1), Json::parse(R"({"name":"grok-4"})"));
}

TEST(XaiClient, FilesUploadListReadAndDelete) {
  morv_test::XaiServer server;
  AsyncClient client(options_for(server));
  // Larger than one upload piece, so it goes in several.
  std::string data(platform::xai::kUploadPieceBytes + 10, 'x');
  // Nine bytes replace nine, so the size stays kUploadPieceBytes + 10 and the upload still needs
  // more than one piece.
  data.replace(0, 9, "%PDF-1.7\n");
  Json uploaded, listed, retrieved, deleted;
  std::string content;
  // The calls are awaited one after another in one coroutine, and the order matters: the file must
  // exist before it is listed or read, and the delete comes last.
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    uploaded = co_await client.upload_file("report.pdf", data);
    listed = co_await client.list_files();
    retrieved = co_await client.retrieve_file("file_1");
    content = co_await client.retrieve_file_content("file_1");
    deleted = co_await client.delete_file("file_1");
  }());
  EXPECT_EQ(uploaded["id"], "file_1");
  EXPECT_EQ(uploaded["filename"], "report.pdf");
  EXPECT_EQ(uploaded["size"], data.size());
  EXPECT_EQ(uploaded["created_at"], 1752484897);
  EXPECT_EQ(listed["data"], Json::array({uploaded}));
  EXPECT_EQ(retrieved, uploaded);
  EXPECT_EQ(content, data);
  // The outer parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ(deleted, (Json{{"id", "file_1"}, {"deleted", true}}));
  EXPECT_EQ(server.calls()[0].method, "UploadFile");
  // The first message of the upload carries just the name; the content is not part of it.
  EXPECT_EQ(server.request(0), (Json{{"init", {{"name", "report.pdf"}}}}));
  // The id worked before the delete, so NOT_FOUND now shows that the delete took effect on the
  // server.
  auto error = morv_test::raised_error([&] { morv_test::run(client.retrieve_file("file_1")); });
  EXPECT_EQ(error.grpc_status(), "StatusCode.NOT_FOUND");
}

// The service lists in pages; the client hands back the first page and the
// token for the next.
TEST(XaiClient, ListingGivesTheFirstPageAndItsToken) {
  morv_test::XaiServer server;
  for (int index = 0; index < 100; ++index) {
    server.add_file("f.txt", "x");
  }
  AsyncClient client(options_for(server));
  // Exactly 100 files fit in one page, so there is no next page and no token, not even an empty
  // one.
  const Json whole = morv_test::run(client.list_files());
  EXPECT_EQ(whole["data"].size(), 100u);
  EXPECT_FALSE(whole.contains("pagination_token"));
  // The 101st file no longer fits: the page still holds 100 entries, and the token "100" says that
  // more follow.
  server.add_file("g.txt", "y");
  const Json first = morv_test::run(client.list_files());
  EXPECT_EQ(first["data"].size(), 100u);
  EXPECT_EQ(first["pagination_token"], "100");
}

// Content is appended piece by piece up to the caller's bound; past it the
// call is cancelled rather than read on.
TEST(XaiClient, FileContentPastTheBoundIsRefused) {
  morv_test::XaiServer server;
  // The file has 204800 bytes, twice the bound of 102400 passed in the first read below.
  const std::string id = server.add_file("big.bin", std::string(200 * 1024, 'b'));
  AsyncClient client(options_for(server));
  auto error = morv_test::raised_error(
      [&] { morv_test::run(client.retrieve_file_content(id, 100 * 1024)); });
  EXPECT_EQ(error.grpc_status(), "StatusCode.RESOURCE_EXHAUSTED");
  EXPECT_NE(std::string(error.what()).find("larger than 102400 bytes"), std::string::npos)
      << error.what();
  // The bound is inclusive: a file of exactly 204800 bytes is returned whole under a bound of
  // 204800.
  EXPECT_EQ(morv_test::run(client.retrieve_file_content(id, 200 * 1024)).size(), 200u * 1024);
  // For an unknown id the server's NOT_FOUND comes through, so a missing file can be told from one
  // that is too large.
  EXPECT_EQ(morv_test::raised_error([&] {
              morv_test::run(client.retrieve_file_content("none"));
            }).grpc_status(),
            "StatusCode.NOT_FOUND");
}

}  // namespace
