// What the public `invoke` of the Google invoker costs over the bare wire.
//
// Loopback servers answer "generateContent" with a recorded answer (thought,
// text and grounding) and "streamGenerateContent" with the recorded Google
// Search stream whose first chunk (a text part with its usage) is repeated
// 10,000 times before the finishing chunk, as the service sends text. A
// second server streams a token at a time, as the service does for short
// answers: chunks of about 280 bytes, each one word of text with the usage
// so far, the model version and the response id. Each round times, one after
// the other on the same event loop:
//   bare_google_call / google_call      calls on one kept-alive socket;
//                                       `build_lm_invoker("google/...")->
//                                       invoke`, persistent client
//   bare_google_stream / google_stream  a Beast read of the stream, per
//                                       event; `invoke` with an emitter, per
//                                       chunk, from the request to the last
//                                       delta
//   bare_google_tokens / google_tokens  the same for the stream of tokens
// and reports each invoke case against its bare floor in the same rounds
// (bench/support/rounds.hpp), failing when the two read differently.
//
// Run: build/bench/google_genai_bench [rounds [case,case...]]
#include <algorithm>
#include <boost/asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "bench/support/bare_client.hpp"
#include "bench/support/rounds.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace {

namespace asio = boost::asio;
using morv_bench::Clock;
using morv_core::Json;

constexpr int kCalls = 200;
constexpr int kChunks = 10000;
constexpr const char* kModelPath = "/v1beta/models/gemini-2.5-flash";

// The recording's events, its first one repeated.
std::string chunk_stream(int chunks) {
  const std::string recorded =
      morv_test::read_fixture("google/streams/issue-19822-google-search-live.sse");
  const std::size_t split = recorded.find("\n\n") + 2;
  const std::string first = recorded.substr(0, split);
  std::string body;
  body.reserve(first.size() * chunks + recorded.size());
  for (int i = 0; i < chunks; ++i)
    body += first;
  return body + recorded.substr(split);
}

// A stream a token at a time, as the service writes it: one word per chunk
// with the usage so far, the finishing chunk last. Returns the text too.
std::pair<std::string, std::string> token_stream(int chunks) {
  static const char* const kWords[] = {" The",    " current", " date", " is",  " Wednesday,",
                                       " August", " 26,",     " 2026", " and", " it"};
  std::string body;
  std::string text;
  const auto chunk = [&body](std::string_view parts, int tokens, std::string_view finish) {
    body += R"(data: {"candidates": [{"content": {"parts": [)";
    body += parts;
    body += R"(],"role": "model"},)";
    body += finish;
    body += R"("index": 0}],"usageMetadata": {"promptTokenCount": 17,"candidatesTokenCount": )";
    body += std::to_string(tokens) + R"(,"totalTokenCount": )" + std::to_string(17 + tokens);
    body += R"(},"modelVersion": "gemini-2.5-flash","responseId": "nzZBadjYL7rNz7IPpuDFsQg"})";
    body += "\n\n";
  };
  for (int i = 0; i < chunks; ++i) {
    const std::string word = kWords[i % std::size(kWords)];
    text += word;
    chunk(R"({"text": ")" + word + R"("})", i + 1, "");
  }
  chunk(R"({"text": ""})", chunks, R"("finishReason": "STOP",)");
  return {body, text};
}

}  // namespace

int main(int argc, char** argv) {
  const double rss_at_start = morv_bench::peak_rss_mib();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const std::string call_path = std::string(kModelPath) + ":generateContent";
  const std::string stream_path = std::string(kModelPath) + ":streamGenerateContent";
  const std::string stream = chunk_stream(kChunks);
  morv_test::FakeHttpServer server;
  server.route("POST", call_path,
               morv_test::Reply::text(
                   morv_test::read_fixture("google/responses/thought-text-grounding.json"),
                   "application/json"));
  server.route("POST", stream_path, morv_test::Reply::text(stream, "text/event-stream"));
  const auto [tokens, expected_tokens] = token_stream(kChunks);
  morv_test::FakeHttpServer token_server;
  token_server.route("POST", stream_path, morv_test::Reply::text(tokens, "text/event-stream"));
  const std::string request_body =
      Json{{"contents", {{{"role", "user"}, {"parts", {{{"text", "Hi"}}}}}}}}.dump();
  const morv_bench::BareClient::Headers key{{"x-goog-api-key", "AIza-bench"}};
  morv_bench::BareClient bare_call(server.port(), call_path, request_body, key);
  morv_bench::BareClient bare_stream(server.port(), stream_path + "?alt=sse", request_body, key);
  morv_core::Kwargs config{{"client_config", Json{{"lifecycle", "persistent"}}},
                           {"model_kwargs", Json{{"base_url", server.base_url()}}}};
  morv_bench::BareClient bare_tokens(token_server.port(), stream_path + "?alt=sse", request_body,
                                     key);
  auto invoker = morv_inference::lm_invoker::build_lm_invoker("google/gemini-2.5-flash",
                                                              Json("AIza-bench"), config);
  morv_core::Kwargs token_config{{"client_config", Json{{"lifecycle", "persistent"}}},
                                 {"model_kwargs", Json{{"base_url", token_server.base_url()}}}};
  auto token_invoker = morv_inference::lm_invoker::build_lm_invoker(
      "google/gemini-2.5-flash", Json("AIza-bench"), token_config);
  auto handler = std::make_shared<morv_bench::TextHandler>();
  const morv_core::EventEmitter emitter({handler});
  // Streams of one handler are alike (bare_client.hpp): the tokens have their own.
  auto token_handler = std::make_shared<morv_bench::TextHandler>();
  const morv_core::EventEmitter token_emitter({token_handler});
  const std::string sentence = "The current date is Wednesday, August 26, 2026.";
  // Named apart: a lambda cannot capture a structured binding.
  const std::string& token_text = expected_tokens;
  const std::size_t last_delta = kChunks;
  bool identical = true;

  morv_bench::Rounds cases;
  cases.add("bare_google_call", "", kCalls, [&]() -> asio::awaitable<Clock::time_point> {
    for (int i = 0; i < kCalls; ++i)
      co_await bare_call.request(false);
    co_return Clock::now();
  });
  cases.add("google_call", "bare_google_call", kCalls, [&]() -> asio::awaitable<Clock::time_point> {
    for (int i = 0; i < kCalls; ++i) {
      auto output = co_await invoker->invoke(std::string("Hi"));
      identical = identical && output.text().find("Today is Wednesday") != std::string::npos;
    }
    co_return Clock::now();
  });
  // A bare read of a stream, per event, to the last delta.
  const auto bare_read = [&](morv_bench::BareClient& bare) {
    return [&, client = &bare]() -> asio::awaitable<Clock::time_point> {
      morv_bench::SseEventCounter counter(last_delta);
      co_await client->stream(counter);
      identical = identical && counter.count == static_cast<std::size_t>(kChunks + 1);
      co_return counter.marked;
    };
  };
  cases.add("bare_google_stream", "", kChunks, bare_read(bare_stream));
  cases.add("google_stream", "bare_google_stream", kChunks,
            [&]() -> asio::awaitable<Clock::time_point> {
              handler->begin();
              auto output = co_await invoker->invoke(std::string("Hi"), std::nullopt, emitter);
              identical = identical && output.text().size() == sentence.size() * kChunks &&
                          output.token_usage && output.token_usage->input_tokens == 325;
              co_return handler->last_delta_at();
            });
  cases.add("bare_google_tokens", "", kChunks, bare_read(bare_tokens));
  cases.add("google_tokens", "bare_google_tokens", kChunks,
            [&]() -> asio::awaitable<Clock::time_point> {
              token_handler->begin();
              auto output =
                  co_await token_invoker->invoke(std::string("Hi"), std::nullopt, token_emitter);
              identical = identical && output.text() == token_text && output.token_usage &&
                          output.token_usage->output_tokens == kChunks;
              co_return token_handler->last_delta_at();
            });
  cases.keep(argc > 2 ? argv[2] : "");

  morv_test::run([&]() -> asio::awaitable<void> {
    co_await cases.measure(rounds);
    co_await invoker->release_resources();
    co_await token_invoker->release_resources();
    bare_call.close();
    bare_stream.close();
    bare_tokens.close();
  }());

  const bool honest = cases.report();
  std::printf(
      "rounds %d, chunks per stream %d, events received %zu, peak_rss_mb %.1f (%.1f at "
      "start), output %s\n",
      rounds, kChunks, handler->count + token_handler->count, morv_bench::peak_rss_mib(),
      rss_at_start, identical ? "as expected" : "DIFFERENT");
  return identical && honest ? 0 : 1;
}
