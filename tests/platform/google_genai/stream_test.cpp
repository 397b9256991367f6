/*
 * Reads streamed generate-content answers, both as single chunks given to the parser and as whole
 * streams served by a loopback server. A chunk is parsed into candidates with parts, and usage
 * counts; text parts go into typed fields, while other parts and odd usage are kept as JSON. The
 * to_json method turns a chunk back into the members callers read, which is how most results are
 * compared. Streams can be read by taking new chunks or by refilling one in place, and both ways
 * must agree. The last test covers the request body the same client sends.
 */
#include "platform/google_genai/stream.hpp"

#include <gtest/gtest.h>

#include "morv_core/json_depth.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/models.hpp"
#include "tests/platform/google_genai/genai_support.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/read_in_place.hpp"
#include "tests/support/run.hpp"

namespace genai_stream_test {

using genai_test::key_options;
using morv_core::Json;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using platform::google_genai::Client;
using platform::google_genai::generate_content_body;
using platform::google_genai::read_stream_chunk;

constexpr const char* kStreamPath = "/v1beta/models/gemini-2.5-flash:streamGenerateContent";

// Splits a recorded body into its separate events, the form in which the fake server takes a
// stream.
std::vector<std::string> sse_events(const std::string& fixture) {
  return morv_test::ProviderServer::split_events(morv_test::read_fixture(fixture));
}

// Collects a whole stream as JSON. Each call sends a new request, so a test that calls it twice
// uses up two replies where the route has a list of them.
std::vector<Json> read_all(Client& client, Json config = Json::object()) {
  // The coroutine refers to the lambda's captures, and the lambda is a temporary. It lives until
  // the end of this statement, and run finishes the coroutine before then; keeping the awaitable
  // for later would leave it with dangling references.
  return morv_test::run([&]() -> boost::asio::awaitable<std::vector<Json>> {
    auto chunks = co_await client.models().generate_content_stream("gemini-2.5-flash", "Hi",
                                                                   std::move(config));
    std::vector<Json> all;
    // An empty optional marks the end of the stream; a failure is thrown instead.
    while (auto chunk = co_await chunks.next())
      all.push_back(chunk->to_json());
    co_return all;
  }());
}

TEST(GenerateContentStream, ReadsTheRecordedToolCallStreamKeepingWhatCallersRead) {
  FakeHttpServer server;
  server.route("POST", kStreamPath,
               Reply::sse(sse_events("google/google-recursive-tool-call.chunks.txt")));
  Client client(key_options(server));
  std::vector<Json> chunks = read_all(client);
  ASSERT_EQ(chunks.size(), 2u);
  // The query asks the service for server-sent events, the format this reader expects.
  EXPECT_EQ(server.last_request().query, "alt=sse");
  EXPECT_EQ(server.last_request().header("x-goog-api-key"), "AIza-test-key");
  Json usage = {
      {"promptTokenCount", 694u}, {"candidatesTokenCount", 26u}, {"thoughtsTokenCount", 205u}};
  // The comparison is exact, so an additional member in the result would fail it too. The function
  // call stays whole, with its id and the signature that stands beside it in the part.
  Json first = {{"candidates",
                 {{{"content",
                    {{"parts",
                      {{{"functionCall",
                         {{"name", "search"},
                          {"args", {{"condition", {{"or", {{{"term", "x"}}, {{"term", "y"}}}}}}}},
                          {"id", "call_345658"}}},
                        {"thoughtSignature", "<redacted>"}}}}}}}}},
                {"usageMetadata", usage}};
  EXPECT_EQ(chunks[0], first);
  // A part with empty text is still kept as a part, next to the finish reason of the candidate.
  Json second = {
      {"candidates", {{{"content", {{"parts", {{{"text", ""}}}}}}, {"finishReason", "STOP"}}}},
      {"usageMetadata", usage}};
  EXPECT_EQ(chunks[1], second);
}

// The first part has nothing but text members and fills the typed fields. The second also has
// executableCode, which turns the entire part into JSON, including the members read before it.
TEST(GenerateContentStream, KeepsTextPartsAsTextAndReadsAnyOtherPartWholeInItsOrder) {
  auto chunk = read_stream_chunk(
      R"({"candidates": [{"content": {"parts": [)"
      R"({"text": "Hi", "thought": true, "thoughtSignature": "c2ln"},)"
      R"({"thought": false, "text": "a", "executableCode": {"code": "1"}, "thought": true}]},)"
      R"( "index": 0}]})");
  ASSERT_TRUE(chunk.candidates);
  const auto& parts = *chunk.candidates->front().parts;
  ASSERT_EQ(parts.size(), 2u);
  // A null "whole" marks a text part; callers can tell the two kinds apart by it.
  EXPECT_TRUE(parts[0].whole.is_null());
  EXPECT_EQ(parts[0].text, "Hi");
  EXPECT_EQ(parts[0].thought, true);
  EXPECT_EQ(parts[0].thought_signature, "c2ln");
  // The members read before the first one of another kind keep their places,
  // and a repeated one its first place with its last value.
  EXPECT_EQ(parts[1].whole.dump(), R"({"thought":true,"text":"a","executableCode":{"code":"1"}})");
  // A chunk without usageMetadata leaves the usage empty, which differs from usage sent as null.
  EXPECT_FALSE(chunk.usage);
}

// A repeated key is read as if only its last occurrence had been sent.
TEST(GenerateContentStream, ARepeatedKeyTakesItsLastValue) {
  // Each pair holds input with a repeated key and the same input with its last occurrence alone. A
  // repeated object replaces the earlier one and is not merged: in the first pair the part "a"
  // must vanish, although the second content has no parts. In the last pair 1.5 forces usage to be
  // kept as sent, and the six prompt counts must end as a single 6.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"candidates": [{"content": {"parts": [{"text": "a"}]}, "content": {"role": "model"}}]})",
       R"({"candidates": [{"content": {"role": "model"}}]})"},
      {R"({"candidates": [{"content": {"parts": [{"text": "a"}]}, "content": {"parts": [{"text": "b"}]}}]})",
       R"({"candidates": [{"content": {"parts": [{"text": "b"}]}}]})"},
      {R"({"candidates": [{"content": {"parts": [{"text": "a"}], "parts": [{"text": "b"}]}}]})",
       R"({"candidates": [{"content": {"parts": [{"text": "b"}]}}]})"},
      {R"({"candidates": [{"finishReason": "STOP", "finishReason": "MAX_TOKENS"}]})",
       R"({"candidates": [{"finishReason": "MAX_TOKENS"}]})"},
      {R"({"candidates": [{"content": {"parts": [{"text": "a"}]}}], "candidates": [{"index": 0}]})",
       R"({"candidates": [{"index": 0}]})"},
      {R"({"usageMetadata": {"promptTokenCount": 1}, "usageMetadata": {"totalTokenCount": 2}})",
       R"({"usageMetadata": {"totalTokenCount": 2}})"},
      // Usage kept as sent (a count is no whole number) holds a count
      // repeated more times than there are counts once, at its last value.
      {R"({"usageMetadata": {"promptTokenCount": 1, "candidatesTokenCount": 4,)"
       R"( "promptTokenCount": 2, "promptTokenCount": 3, "promptTokenCount": 4,)"
       R"( "promptTokenCount": 5, "promptTokenCount": 6, "thoughtsTokenCount": 1.5}})",
       R"({"usageMetadata": {"promptTokenCount": 6, "candidatesTokenCount": 4,)"
       R"( "thoughtsTokenCount": 1.5}})"},
  };
  for (const auto& [repeated, last] : cases) {
    SCOPED_TRACE(repeated);
    // Both sides go through the same reader, so the test states that they agree and does not
    // depend on which members are kept.
    EXPECT_EQ(read_stream_chunk(repeated).to_json(), read_stream_chunk(last).to_json());
  }
}

// Keys are matched as sent; one that holds escapes is the key it unescapes to.
TEST(GenerateContentStream, ReadsKeysSentWithEscapesAsTheirText) {
  const auto escaped = read_stream_chunk(
      R"({"c\u0061ndidates": [{"\u0063ontent": {"part\u0073": [{"t\u0065xt": "Hi"},)"
      R"({"text": "a", "function\u0043all": {"name": "f"}}]}, "finish\u0052eason": "STOP"}],)"
      R"("usageMetadata": {"\u0070romptTokenCount": 3, "toolUse\u0050romptTokenCount": 2,)"
      R"("totalTokenCount": 5}, "modelV\u0065rsion": "gemini-2.5-flash"})");
  // The plain text leaves out totalTokenCount and modelVersion. Equal results therefore also show
  // that neither of them is kept.
  const auto plain = read_stream_chunk(
      R"({"candidates": [{"content": {"parts": [{"text": "Hi"},)"
      R"({"text": "a", "functionCall": {"name": "f"}}]}, "finishReason": "STOP"}],)"
      R"("usageMetadata": {"promptTokenCount": 3, "toolUsePromptTokenCount": 2}})");
  EXPECT_EQ(escaped.to_json(), plain.to_json());
  // Checks the value itself, since the comparison above would also hold if both sides had lost
  // this count.
  EXPECT_EQ(escaped.to_json()["usageMetadata"]["toolUsePromptTokenCount"], 2u);
  // An escaped "text" key must still give a text part, and an escaped "functionCall" key a part
  // kept whole.
  EXPECT_EQ(escaped.candidates->front().parts->at(0).text, "Hi");
  EXPECT_EQ(escaped.candidates->front().parts->at(1).whole.dump(),
            R"({"text":"a","functionCall":{"name":"f"}})");
}

// Chunks read in place reuse the storage of the one before: each must hold
// what a chunk read anew holds, whatever the one before held.
TEST(GenerateContentStream, ChunksReadInPlaceHoldWhatChunksReadAnewHold) {
  // The order matters: neighbours differ in what they hold, so anything left over would show. A
  // thought with long text comes before "b" without a thought, counted usage before usage kept as
  // sent, three candidates before one with no parts, and a function call before plain text.
  std::vector<std::string> events = {
      R"({"candidates":[{"content":{"parts":[{"text":"a long first text, past the short form","thought":true}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"text":"b"}]}}],"usageMetadata":{"promptTokenCount":3}})",
      R"({"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1.5}})",
      R"({"candidates":[{"content":{"parts":[{"text":"c"},{"functionCall":{"name":"f"}}]}},)"
      R"({"content":{}},{"finishReason":"STOP"}]})",
      R"({"candidates":[{"content":{"parts":[]}}],"promptFeedback":{"blockReason":"OTHER"}})",
      R"({"candidates":[{"content":{"parts":[{"thoughtSignature":"c2ln"}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"STOP"}]})",
      R"({"candidates":[{"content":{"parts":[{"thoughtSignature":"c2ln"}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"text":"y","thought":true}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"text":"z"}]}},{"index":1}]})",
      R"({"candidates":[{"index":0}]})",
  };
  for (std::string& event : events) {
    // Adds the "data: " prefix and the blank line that ends an event, here with CRLF line ends.
    event = "data: " + event + "\r\n\r\n";
  }
  for (const std::string& event : sse_events("google/streams/thought-text-grounding.sse")) {
    events.push_back(event);
  }
  FakeHttpServer server;
  server.route("POST", kStreamPath, Reply::sse(events));
  Client client(key_options(server));
  // The reference reading takes each chunk as a new object. The second request below gets the same
  // events from the same route.
  const std::vector<Json> anew = read_all(client);
  std::vector<Json> in_place;
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    auto chunks =
        co_await client.models().generate_content_stream("gemini-2.5-flash", "Hi", Json::object());
    co_await morv_test::read_in_place(
        chunks, [&](const platform::google_genai::GenerateContentChunk& chunk) {
          // The chunk is turned into JSON inside the callback because the next read overwrites its
          // storage; a kept reference would show later data.
          in_place.push_back(chunk.to_json());
        });
  }());
  // Two empty or shortened lists would also be equal, so the length is checked first.
  EXPECT_GT(anew.size(), 7u);
  EXPECT_EQ(in_place, anew);
}

// A reader that takes usage only with a finish reason leaves the counts of
// the chunks before it unread, and reads usage it cannot yet tell about.
TEST(GenerateContentStream, LeavesTheUsageOfUnfinishedChunksUnreadWhenAsked) {
  // The same usage is put into four chunks that differ in where it stands and whether a finish
  // reason is present.
  const std::string usage = R"("usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1})";
  // In the first, the candidate is already known to be unfinished when usage arrives, so it is
  // skipped. In the second, usage comes before the candidates and must be read. The third has no
  // candidate to judge by, and the fourth is finished. That gives false, true, true, true.
  const std::vector<std::string> events = {
      R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}],)" + usage + "}",
      "{" + usage + R"(,"candidates":[{"content":{"parts":[{"text":"b"}]}}]})",
      R"({"candidates":[],)" + usage + "}",
      R"({"candidates":[{"content":{"parts":[{"text":""}]},"finishReason":"STOP"}],)" + usage + "}",
  };
  std::vector<std::string> sse;
  for (const std::string& event : events)
    sse.push_back("data: " + event + "\n\n");
  FakeHttpServer server;
  server.route("POST", kStreamPath, Reply::sse(sse));
  Client client(key_options(server));
  std::vector<bool> has_usage;
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    auto chunks =
        co_await client.models().generate_content_stream("gemini-2.5-flash", "Hi", Json::object());
    // Set before the first read, because the first event is already one whose usage has to be
    // skipped.
    chunks.skip_unfinished_usage();
    co_await morv_test::read_in_place(
        chunks, [&](const platform::google_genai::GenerateContentChunk& chunk) {
          has_usage.push_back(chunk.usage.has_value());
          if (chunk.usage) {
            // Index 2 holds the candidates count, which is 1 here while the prompt count is 3, so
            // a mixed-up index would be noticed.
            EXPECT_EQ(chunk.usage->counts[2], 1u);
          }
        });
  }());
  EXPECT_EQ(has_usage, std::vector<bool>({false, true, true, true}));
}

TEST(GenerateContentStream, ReadsBlockedPromptsAndGroundingWhole) {
  FakeHttpServer server;
  // The replies are used in order, one per request, so the blocked prompt has to be read before
  // the grounded answer.
  server.route("POST", kStreamPath,
               {Reply::sse(sse_events("google/streams/issue-19758-prompt-block.sse")),
                Reply::sse(sse_events("google/streams/thought-text-grounding.sse"))});
  Client client(key_options(server));
  std::vector<Json> blocked = read_all(client);
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0]["promptFeedback"], Json({{"blockReason", "PROHIBITED_CONTENT"}}));
  // A blocked prompt has no candidates member, not an empty list; readers must not assume a first
  // candidate.
  EXPECT_FALSE(blocked[0].contains("candidates"));

  std::vector<Json> grounded = read_all(client);
  ASSERT_EQ(grounded.size(), 3u);
  EXPECT_EQ(grounded[0]["candidates"][0]["content"]["parts"][0]["thought"], true);
  // Grounding metadata belongs to the candidate and is passed on with its nested lists intact. The
  // reference points into grounded, which must stay unchanged meanwhile.
  const Json& metadata = grounded[2]["candidates"][0]["groundingMetadata"];
  EXPECT_EQ(metadata["groundingChunks"].size(), 2u);
  EXPECT_EQ(metadata["webSearchQueries"], Json::array({"today's date"}));
  EXPECT_EQ(grounded[2]["usageMetadata"]["toolUsePromptTokenCount"], 308u);
}

// Covers three places a failure can come from: the text of a chunk, the connection, and the HTTP
// status of the reply.
TEST(GenerateContentStream, RaisesClearErrorsForBadChunksServiceErrorsAndCutBodies) {
  struct Case {
    std::string data;
    std::string class_path;
  };
  // Malformed JSON and members of the wrong kind all become the plain APIError. A chunk that
  // carries an error object is mapped by what it reports: 429 with its status name gives
  // ResourceExhausted, while 503 without a status name falls to the general ServerError.
  const std::vector<Case> cases = {
      {"not json", "google.genai.errors.APIError"},
      {"[1, 2]", "google.genai.errors.APIError"},
      {R"({"candidates": {"content": {}}})", "google.genai.errors.APIError"},
      {R"({"candidates": [{"content": {"parts": [{"text": 3}]}}]})",
       "google.genai.errors.APIError"},
      {R"({"candidates": [{"content": {"parts": [{"thought": "yes"}]}}]})",
       "google.genai.errors.APIError"},
      {R"({"candidates": [{"content": {"parts": {}}}]})", "google.genai.errors.APIError"},
      {R"({"candidates": [{"finishReason": 1}]})", "google.genai.errors.APIError"},
      {R"({"error": {"code": 429, "message": "Quota exceeded.", "status": "RESOURCE_EXHAUSTED"}})",
       "google.genai.errors.ResourceExhausted"},
      {R"({"error": {"code": 503, "message": "The model is overloaded."}})",
       "google.genai.errors.ServerError"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(morv_test::raised([&] { read_stream_chunk(c.data); }), c.class_path) << c.data;
  }
  // Counts of another kind are the usage reader's to judge, not the stream's.
  EXPECT_EQ(read_stream_chunk(
                R"({"usageMetadata": {"promptTokenCount": "12", "candidatesTokenCount": -1,)"
                R"( "thoughtsTokenCount": 3, "totalTokenCount": 9}})")
                .to_json(),
            Json({{"usageMetadata",
                   {{"promptTokenCount", "12"},
                    {"candidatesTokenCount", -1},
                    {"thoughtsTokenCount", 3}}}}));
  // A count that comes whole before an odd one keeps its place.
  EXPECT_EQ(read_stream_chunk(R"({"usageMetadata": {"thoughtsTokenCount": 3,)"
                              R"( "promptTokenCount": "12", "candidatesTokenCount": 4}})")
                .to_json(),
            Json({{"usageMetadata",
                   {{"thoughtsTokenCount", 3u},
                    {"promptTokenCount", "12"},
                    {"candidatesTokenCount", 4u}}}}));
  // Usage that is no object is neither dropped nor refused: null and a string come back as they
  // were sent, leaving the decision to whoever reads the usage.
  EXPECT_EQ(read_stream_chunk(R"({"usageMetadata": null})").to_json(),
            Json({{"usageMetadata", nullptr}}));
  EXPECT_EQ(read_stream_chunk(R"({"usageMetadata": "none"})").to_json(),
            Json({{"usageMetadata", "none"}}));

  FakeHttpServer server;
  // The first reply ends in the middle of its second event, after one complete chunk. The second
  // is an error document with status 400 and no stream at all.
  server.route(
      "POST", kStreamPath,
      {Reply::sse({"data: {\"candidates\": []}\n\n", "data: {\"candid"}).cut(),
       Reply::text(morv_test::read_fixture("google/issue-8943-gemini-2.5-flash-error.json"),
                   "application/json", 400)});
  Client client(key_options(server));
  // A cut connection surfaces as a transport error, with a class path under "httpx.", and not as a
  // parse error for the half event.
  EXPECT_TRUE(morv_test::raised([&] { read_all(client); }).starts_with("httpx."));
  auto error = morv_test::raised_error([&] { read_all(client); });
  EXPECT_EQ(error.class_path(), "google.genai.errors.InvalidArgument");
  // The message is put together from the code, the status name and the service's own text.
  EXPECT_STREQ(error.what(),
               "400 INVALID_ARGUMENT. Penalty is not enabled for models/gemini-2.5-flash");
}

TEST(GenerateContentBody, SendsWhatTheRestApiAccepts) {
  // A JSON Schema with a reference and shared definitions, against the second schema below, which
  // has upper-case type names and neither of these.
  const Json json_schema = {{"type", "object"},
                            {"properties", {{"x", {{"$ref", "#/$defs/X"}}}}},
                            {"$defs", {{"X", {{"type", "integer"}}}}},
                            {"additionalProperties", false}};
  const Json google_schema = {{"type", "OBJECT"}, {"properties", {{"x", {{"type", "INTEGER"}}}}}};
  struct Case {
    Json config;
    Json generation_config;
  };
  // The JSON Schema is moved from response_schema to response_json_schema, while the one with
  // upper-case types stays where it was. A thinking level is raised from "low" to "LOW"; a
  // thinking budget of 512 passes through unchanged.
  const std::vector<Case> cases = {
      {{{"response_schema", json_schema}, {"response_mime_type", "application/json"}},
       {{"response_json_schema", json_schema}, {"response_mime_type", "application/json"}}},
      {{{"response_schema", google_schema}}, {{"response_schema", google_schema}}},
      {{{"thinking_config", {{"thinking_level", "low"}, {"include_thoughts", true}}}},
       {{"thinking_config", {{"thinking_level", "LOW"}, {"include_thoughts", true}}}}},
      {{{"thinking_config", {{"thinking_budget", 512}}}},
       {{"thinking_config", {{"thinking_budget", 512}}}}},
  };
  for (const auto& c : cases) {
    // Settings given flat in the configuration are expected together under generation_config. The
    // contents are empty because this test does not look at them.
    Json body = generate_content_body(Json::array(), c.config);
    EXPECT_EQ(body["generation_config"], c.generation_config) << c.config.dump();
  }
}

}  // namespace genai_stream_test
