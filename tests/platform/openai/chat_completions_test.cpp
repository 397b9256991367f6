/*
 * Runs the chat completions client against a scripted server and checks both the requests it sends
 * and the results or errors it returns. A server test registers its replies first, builds a client
 * on the server's base URL, runs the call to its end, and then looks at the parsed result, the
 * raised class path or the recorded request. Streaming tests mostly go through one helper that
 * drains a stream into a vector, so an error during opening or reading leaves through that helper.
 * The chunk reader is also fed JSON text directly, with no server, to pin down missing members,
 * nulls, wrong shapes and nesting limits.
 */
#include "platform/openai/chat_completions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/errors.hpp"
#include "platform/padded_json.hpp"
#include "tests/support/padded_copy.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/read_in_place.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_test::ProviderServer;
using morv_test::Reply;
using platform::openai::AsyncOpenAI;
using platform::openai::ChatArguments;
using platform::openai::ChatCompletionChunk;
using platform::openai::ChatCompletionStream;
using platform::openai::ChunkReader;
using platform::openai::ClientOptions;

// The fixed key matters to callers: the request test expects it back as "Bearer sk-test" in the
// Authorization header.
AsyncOpenAI client_for(const ProviderServer& server) {
  ClientOptions options;
  options.api_key = morv_core::SecretString("sk-test");
  options.base_url = server.base_url();
  return AsyncOpenAI(std::move(options));
}

// Builds a one-message conversation: user_message("Hi") gives [{"role":"user","content":"Hi"}].
// The role comes before the content, and the request test compares the body as text, so that order
// counts.
Json user_message(const std::string& text) {
  return Json::array({{{"role", "user"}, {"content", text}}});
}

// Opens a stream and collects its chunks until the end. The coroutine captures the client and
// arguments by reference, which holds because run returns its result before this function's locals
// go away. Errors pass through to the caller, and the chunks read before them are lost with the
// vector.
std::vector<ChatCompletionChunk> read_all(AsyncOpenAI& client, ChatArguments arguments) {
  return morv_test::run([&]() -> boost::asio::awaitable<std::vector<ChatCompletionChunk>> {
    auto stream = co_await client.chat().completions().create_stream(std::move(arguments));
    std::vector<ChatCompletionChunk> chunks;
    // As the invoker reads: buffered chunks first, then a read.
    for (;;) {
      std::optional<ChatCompletionChunk> chunk = stream.try_next();
      // The two empty results mean different things: nothing from try_next says that no chunk is
      // buffered, while nothing from next says that the stream is over. The await is reached only
      // in the first case.
      if (!chunk && !(chunk = co_await stream.next())) {
        break;
      }
      chunks.push_back(std::move(*chunk));
    }
    // Once the stream has ended it must stay ended, so events still lying in the buffer behind
    // "[DONE]" may not surface here.
    EXPECT_FALSE(stream.try_next().has_value());
    co_return chunks;
  }());
}

TEST(ChatCompletions, RequestOptionsLeaveTheBodyAndProviderFieldsJoinItsTopLevel) {
  ProviderServer server;
  server.json("POST", "/chat/completions", "openai_chat_completions/deepseek-text.json");
  AsyncOpenAI client = client_for(server);
  // Request options are mixed in between body fields on purpose of the check below: headers, query
  // and timeout must vanish from the body without disturbing the order of the fields around them.
  ChatArguments arguments = {{"model", "deepseek-v4-flash"},
                             {"messages", user_message("Hi")},
                             {"stream", false},
                             {"extra_headers", {{"X-Trace", "t1"}}},
                             {"temperature", 0.5},
                             {"extra_body", {{"thinking", {{"type", "disabled"}}}}},
                             {"timeout", 12.5},
                             {"extra_query", {{"api-version", "1"}}}};
  Json completion = morv_test::run(client.chat().completions().create(arguments));

  // A usage member particular to one provider must come through in the returned JSON under its own
  // name.
  EXPECT_EQ(completion["usage"]["prompt_cache_miss_tokens"], 22);
  auto request = server.last_request();
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.query, "api-version=1");
  EXPECT_EQ(request.header("X-Trace"), "t1");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  // The body is compared as text, so member order is part of the check. The fields keep the order
  // of the arguments, an explicit false for "stream" is still sent, and "thinking" stands at the
  // top level with no "extra_body" around it.
  EXPECT_EQ(request.body,
            R"({"model":"deepseek-v4-flash","messages":[{"role":"user","content":"Hi"}],)"
            R"("stream":false,"temperature":0.5,"thinking":{"type":"disabled"}})");
}

TEST(ChatCompletions, BadArgumentsAreTypeErrorsAndNothingIsSent) {
  ProviderServer server;
  AsyncOpenAI client = client_for(server);
  struct Case {
    ChatArguments arguments;
    std::string message;
  };
  // Each entry is a valid call with one thing wrong. In the first, both "model" entries have to
  // survive in the argument list, since a container that overwrote the earlier one would hide the
  // repeat from the check.
  const std::vector<Case> cases = {
      {{{"model", "m"}, {"messages", user_message("a")}, {"model", "n"}},
       "AsyncCompletions.create() got multiple values for keyword argument 'model'"},
      {{{"model", "m"}, {"messages", user_message("a")}, {"top_k", 20}},
       "AsyncCompletions.create() got an unexpected keyword argument 'top_k'"},
      {{{"model", "m"}}, "AsyncCompletions.create() missing required keyword argument: 'messages'"},
      {{{"model", "m"}, {"messages", user_message("a")}, {"extra_headers", "x"}},
       "AsyncCompletions.create() argument 'extra_headers' must be a mapping"},
      {{{"model", "m"}, {"messages", user_message("a")}, {"extra_body", Json::array()}},
       "AsyncCompletions.create() argument 'extra_body' must be a mapping"},
      {{{"model", "m"}, {"messages", user_message("a")}, {"timeout", "soon"}},
       "AsyncCompletions.create() argument 'timeout' must be a non-negative number of seconds"},
  };
  for (const auto& c : cases) {
    try {
      morv_test::run(client.chat().completions().create(c.arguments));
      // Reached when the call returns normally. Another kind of exception is not caught here and
      // fails the test by itself.
      ADD_FAILURE() << "no TypeError for: " << c.message;
    } catch (const morv_core::TypeError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // The argument name and type are valid here, so this is a ValueError and not a TypeError: create
  // returns one whole completion, and a stream has to be opened with create_stream.
  EXPECT_THROW(morv_test::run(client.chat().completions().create(
                   {{"model", "m"}, {"messages", user_message("a")}, {"stream", true}})),
               morv_core::ValueError);
  // Covers all seven calls above, the six cases and the streaming one: the arguments must be
  // rejected before a request goes out.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ChatCompletions, StreamReadsFragmentsUsageAndEndsAtDone) {
  ProviderServer server;
  server.sse("POST", "/chat/completions", "openai_chat_completions/get-capital-tool-call.sse");
  AsyncOpenAI client = client_for(server);
  auto chunks = read_all(client, {{"model", "gpt-4o-mini"},
                                  {"messages", user_message("Capital of the UK?")},
                                  {"stream", true},
                                  {"stream_options", {{"include_usage", true}}}});
  EXPECT_EQ(server.last_request().header("Accept"), "text/event-stream");
  EXPECT_EQ(server.last_request().json()["stream_options"], Json({{"include_usage", true}}));

  // Stops the test here if the stream is too short, because the checks below index the first chunk
  // and the last two.
  ASSERT_GE(chunks.size(), 3u);
  const auto& first = chunks.front().choices.at(0).tool_calls.at(0);
  EXPECT_EQ(first.index, 0);
  EXPECT_EQ(first.id, "call_ZR5UUuTt3pf61kjwAJIYdVMj");
  EXPECT_EQ(first.name, "get_capital");
  // The arguments arrive as pieces of one JSON text that need not parse on their own, so they are
  // joined in arrival order. A fragment without arguments adds nothing.
  std::string arguments;
  for (const auto& chunk : chunks) {
    for (const auto& choice : chunk.choices) {
      for (const auto& fragment : choice.tool_calls) {
        arguments += fragment.arguments.value_or("");
      }
    }
  }
  EXPECT_EQ(arguments, R"({"country":"UK"})");
  // With usage requested, the last chunk carries usage and no choices, so the finish reason sits
  // one before it: in a stream of 10 chunks, at index 8.
  EXPECT_EQ(chunks[chunks.size() - 2].choices.at(0).finish_reason, "tool_calls");
  EXPECT_TRUE(chunks.back().choices.empty());
  // The usage read into the chunk must agree with the one found by parsing the chunk's whole JSON.
  EXPECT_EQ(chunks.back().usage["total_tokens"], chunks.back().json()["usage"]["total_tokens"]);
  EXPECT_FALSE(chunks.front().usage.is_object());
}

// Everything a chunk holds, for comparing chunks read two ways.
Json described(const ChatCompletionChunk& chunk) {
  // An absent string becomes JSON null, so it stays distinct from an empty one when two chunks are
  // compared.
  auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(); };
  Json choices = Json::array();
  for (const auto& choice : chunk.choices) {
    Json calls = Json::array();
    for (const auto& call : choice.tool_calls) {
      // A missing index is likewise null and not 0, which is a real position.
      calls.push_back({call.index ? Json(*call.index) : Json(), text(call.id), text(call.type),
                       text(call.name), text(call.arguments)});
    }
    choices.push_back({choice.index, choice.has_delta, text(choice.role), text(choice.content),
                       text(choice.reasoning_content), text(choice.reasoning), text(choice.refusal),
                       calls, choice.annotations, text(choice.finish_reason)});
  }
  // Takes in the source text and its full parse beside the members read from it, so a stale buffer
  // shows up as well as a stale field.
  return {chunk.data(), choices, chunk.error, chunk.usage, chunk.provider, chunk.json()};
}

// Chunks read in place reuse the storage of the one before: each must hold
// what a chunk read anew holds, nothing left over (tool calls, usage, a
// finish reason, more choices than it has).
TEST(ChatCompletions, ChunksReadInPlaceHoldWhatChunksReadAnewHold) {
  ProviderServer server;
  server.sse("POST", "/chat/completions", "openai_chat_completions/get-capital-tool-call.sse");
  AsyncOpenAI client = client_for(server);
  // Both ways of reading send the same arguments and get the same recording, so the two lists can
  // be compared element by element.
  const ChatArguments arguments = {
      {"model", "gpt-4o-mini"}, {"messages", user_message("Capital of the UK?")}, {"stream", true}};
  std::vector<Json> anew;
  for (const auto& chunk : read_all(client, arguments)) {
    anew.push_back(described(chunk));
  }
  std::vector<Json> in_place;
  // A chunk read in place views the stream's buffer; a copy owns its text,
  // and outlives the stream.
  std::vector<ChatCompletionChunk> copies;
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    auto stream = co_await client.chat().completions().create_stream(arguments);
    co_await morv_test::read_in_place(stream, [&](const ChatCompletionChunk& chunk) {
      // Must be taken inside the callback, because the next read overwrites the chunk that the
      // reference points to.
      in_place.push_back(described(chunk));
      copies.push_back(chunk);
    });
  }());
  // Keeps the comparison below from passing on two empty lists.
  EXPECT_GE(anew.size(), 3u);
  EXPECT_EQ(in_place, anew);
  std::vector<Json> copied;
  // The stream was local to the coroutine and is gone by now, so a copy that still viewed its
  // buffer would be read after the buffer's end of life.
  for (const auto& chunk : copies) {
    copied.push_back(described(chunk));
  }
  EXPECT_EQ(copied, anew);

  // Fewer choices than the chunk before, and members that are gone.
  ChunkReader reader;
  ChatCompletionChunk kept;
  // Sets what the second text lacks: a tool call, a finish reason, a second choice, usage and a
  // provider. Anything the next read fails to clear shows up as a difference.
  const std::string first =
      R"({"choices":[{"index":0,"delta":{"content":"a","tool_calls":[{"index":0,"id":"c"}]},)"
      R"("finish_reason":"stop"},{"index":1,"delta":{"role":"assistant"}}],)"
      R"("usage":{"total_tokens":3},"provider":"p"})";
  const std::string second = R"({"choices":[{"index":0,"delta":{"content":"b"}}]})";
  const std::string expected = second;
  // The padded copies are named locals because the chunk views their text: they have to outlive
  // the last use of it.
  const morv_test::PaddedCopy first_text(first, platform::kJsonPadding);
  const morv_test::PaddedCopy second_text(second, platform::kJsonPadding);
  // The order is the point: the full text fills the chunk, then the sparse one is read over it.
  // The result must equal a fresh read, with one choice holding "b" and no tool calls, finish
  // reason or usage.
  reader.read_in_place(first_text.view(), kept);
  reader.read_in_place(second_text.view(), kept);
  EXPECT_EQ(described(kept), described(reader.read(expected)));
}

TEST(ChatCompletions, FailuresCarryTheClientLibraryClassPaths) {
  ProviderServer server;
  server.error("POST", "/chat/completions", 400,
               "openai_chat_completions/reasoning-model-legacy-parameter-error.json");
  AsyncOpenAI client = client_for(server);
  try {
    morv_test::run(client.chat().completions().create(
        {{"model", "o3"}, {"messages", user_message("a")}, {"max_tokens", 5}}));
    ADD_FAILURE() << "no error";
  } catch (const platform::RawProviderError& error) {
    // The class path follows the HTTP status, 400 here, while the code is the one the provider
    // gave in its error body.
    EXPECT_EQ(error.class_path(), "openai.BadRequestError");
    EXPECT_EQ(error.code(), "unsupported_parameter");
    EXPECT_EQ(error.status_code(), 400);
  }

  ProviderServer limited;
  limited.reply("POST", "/chat/completions",
                Reply::json({{"error", {{"message", "slow down"}}}}, 429));
  AsyncOpenAI limited_client = client_for(limited);
  // A refused streaming request has to raise and not come back as a stream without chunks.
  EXPECT_EQ(morv_test::raised([&] {
              read_all(limited_client,
                       {{"model", "m"}, {"messages", user_message("a")}, {"stream", true}});
            }),
            "openai.RateLimitError");

  ProviderServer cut;
  // One whole event arrives and then the connection breaks, with neither a finish reason nor
  // "[DONE]" seen. The text received so far must not pass for a complete answer.
  cut.reply("POST", "/chat/completions",
            Reply::sse({"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"}}]}\n\n"})
                .cut());
  AsyncOpenAI cut_client = client_for(cut);
  EXPECT_EQ(
      morv_test::raised([&] {
        read_all(cut_client, {{"model", "m"}, {"messages", user_message("a")}, {"stream", true}});
      }),
      "openai.APIConnectionError");
}

TEST(ChatCompletions, AStreamEndsAtDoneOrAfterAFinishReason) {
  const std::string text = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hi\"}}]}\n\n";
  const std::string finish =
      "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
  ProviderServer server;
  // The four replies answer the four read_all calls below in this order. This one has no "[DONE]",
  // but its finish reason is enough for a normal end.
  server.reply("POST", "/chat/completions", Reply::sse({text, finish}));
  // Neither ending is present here, so the same quiet close of the body counts as a lost
  // connection.
  server.reply("POST", "/chat/completions", Reply::sse({text}));
  // Several to a read: an empty event is skipped and nothing after "[DONE]"
  // is taken, buffered or not.
  server.reply("POST", "/chat/completions",
               Reply::sse({text + "data:\n\n" + text + finish + "data: [DONE]\n\n" + text}));
  // As the second reply, but with its three events in one piece: having them all buffered must not
  // turn the missing ending into a normal one.
  server.reply("POST", "/chat/completions", Reply::sse({text + text + text}));
  AsyncOpenAI client = client_for(server);
  ChatArguments arguments = {{"model", "m"}, {"messages", user_message("a")}, {"stream", true}};
  EXPECT_EQ(read_all(client, arguments).size(), 2u);
  EXPECT_EQ(morv_test::raised([&] { read_all(client, arguments); }), "openai.APIConnectionError");
  // Of the third reply, text, text and finish count. The empty event yields no chunk, and the text
  // behind "[DONE]" is left alone.
  EXPECT_EQ(read_all(client, arguments).size(), 3u);
  EXPECT_EQ(morv_test::raised([&] { read_all(client, arguments); }), "openai.APIConnectionError");
}

TEST(ChatCompletions, ResponseBodiesAreParsedWithTheDepthLimit) {
  ProviderServer server;
  // The nesting sits in a member the client has no use for, so the limit has to hold for the whole
  // body. The brackets balance, which leaves depth as the sole reason to fail.
  std::string deep = R"({"choices":[],"x":)" + std::string(600, '[') + std::string(600, ']') + "}";
  server.reply("POST", "/chat/completions", Reply::text(deep, "application/json"));
  AsyncOpenAI client = client_for(server);
  EXPECT_THROW(morv_test::run(client.chat().completions().create(
                   {{"model", "m"}, {"messages", user_message("a")}})),
               morv_core::RecursionError);
}

// What a server leaves out stays empty; what it sends in the wrong shape is a
// clear error, never a crash.
TEST(ChunkReader, ReadsWhatIsThereAndRejectsWrongShapes) {
  // One reader serves all the reads below, including those that follow a read that threw, so a
  // failed read must leave it usable.
  ChunkReader reader;
  // The choice has no index, which is accepted. Usage is absent here and null further down, and
  // both must read as null.
  auto sparse = reader.read(R"({"choices":[{"delta":{"content":"hi"}}]})");
  ASSERT_EQ(sparse.choices.size(), 1u);
  EXPECT_EQ(sparse.choices[0].content, "hi");
  EXPECT_FALSE(sparse.choices[0].finish_reason);
  EXPECT_TRUE(sparse.usage.is_null());

  // A key spelled with an escape is the key it spells.
  auto escaped = reader.read(R"({"ch\u006fices":[{"delta":{"\u0063ontent":"hi"}}]})");
  ASSERT_EQ(escaped.choices.size(), 1u);
  EXPECT_EQ(escaped.choices[0].content, "hi");

  auto nulls = reader.read(
      R"({"choices":[{"index":0,"delta":null,"finish_reason":null}],"usage":null,"error":null})");
  // A null delta counts as no delta at all, which differs from an empty object.
  EXPECT_FALSE(nulls.choices.at(0).has_delta);
  EXPECT_TRUE(nulls.error.is_null());
  EXPECT_TRUE(nulls.usage.is_null());

  // A null member is taken without reading it as JSON; what follows it is read still.
  auto after_nulls = reader.read(
      R"({"usage":null,"provider":"OpenAI","choices":[{"delta":{"annotations":null,"content":"a"}}]})");
  EXPECT_TRUE(after_nulls.usage.is_null());
  EXPECT_EQ(after_nulls.provider, "OpenAI");
  EXPECT_TRUE(after_nulls.choices.at(0).annotations.is_null());
  EXPECT_EQ(after_nulls.choices.at(0).content, "a");

  // The reader hands an error member over as data and does not raise it, so the provider and
  // choices beside it remain readable.
  auto annotated = reader.read(
      R"({"provider":"OpenAI","choices":[{"delta":{"annotations":[{"type":"url_citation"}]}}],)"
      R"("error":{"code":502,"message":"upstream"}})");
  EXPECT_EQ(annotated.provider, "OpenAI");
  EXPECT_EQ(annotated.choices.at(0).annotations, Json::parse(R"([{"type":"url_citation"}])"));
  EXPECT_EQ(annotated.error["code"], 502);

  // All of these are valid JSON with a member of the wrong type, such as a number for content or
  // the string "0" for an index. That makes them provider errors and not decode errors.
  const std::vector<std::string> wrong_shapes = {
      R"({"choices":[{"delta":{"content":5}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":"0"}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":{"index":0}}}]})",
      R"({"choices":{"delta":{}}})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":{}}}]}}]})",
  };
  for (const auto& data : wrong_shapes) {
    EXPECT_EQ(morv_test::raised([&] { reader.read(data); }), "openai.APIError") << data;
  }
  EXPECT_THROW(reader.read("not json"), morv_core::JSONDecodeError);
  // 1e400 is beyond the range of a double, whose largest value is about 1.8e308. The read itself
  // must fail, so that the chunk cannot fail later when its usage is used.
  EXPECT_THROW(reader.read(R"({"usage":{"prompt_tokens":1e400}})"), morv_core::JSONDecodeError);
  // Two chunks joined in one event's data: the second is never dropped unread.
  EXPECT_THROW(reader.read("{\"choices\":[]}\n{\"choices\":[]}"), morv_core::JSONDecodeError);
  // Usage is held as JSON, so its subtree has to obey the nesting limit too. The 600 arrays go
  // past it and raise the same error as a deep response body.
  std::string deep_usage = R"({"usage":)" + std::string(600, '[') + std::string(600, ']') + "}";
  EXPECT_THROW(reader.read(deep_usage), morv_core::RecursionError);
}

}  // namespace
