// What the public `invoke` of the Google invoker costs over the bare wire.
//
// Loopback servers answer "generateContent" with a recorded answer (thought,
// text and grounding) and "streamGenerateContent" with the recorded Google
// Search stream whose first chunk (a text part with its usage) is repeated
// 10,000 times before the finishing chunk, as the service sends text. A
// second server streams a token at a time, as the service does for short
// answers: chunks of about 280 bytes, each one word of text with the usage
// so far, the model version and the response id. The streams end their lines
// with CRLF, as the service does; a third server sends the token stream with
// LF ends, as most other services do. Each round times, one after the other
// on the same event loop:
//   bare_google_call / google_call      calls on one kept-alive socket;
//                                       `build_lm_invoker("google/...")->
//                                       invoke`, persistent client
//   bare_google_stream / google_stream  a Beast read of the stream, per
//                                       event; `invoke` with an emitter, per
//                                       chunk, from the request to the last
//                                       delta
//   lean_google_stream                  the lean client: the same read, each
//                                       chunk framed and parsed with simdjson
//                                       for its text
//                                       (bench/support/lean_client.hpp)
//   bare_google_tokens / lean_google_tokens / google_tokens  the same for the
//                                       stream of tokens
//   bare_google_tokens_lf / lean_google_tokens_lf / google_tokens_lf  the
//                                       same with LF line ends
// and reports each invoke case against both floors in the same rounds
// (bench/support/rounds.hpp), failing when the two read differently. The
// bare read is one loop for both line ends, at the same cost a byte, so the
// CRLF and LF ratios compare.
//
// Run: build/bench/google_genai_bench [rounds [case,case...]]
#include <algorithm>
#include <boost/asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "bench/support/bare_client.hpp"
#include "bench/support/lean_client.hpp"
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

// `body` with each LF a CRLF: the recordings keep LF ends only.
std::string with_crlf(std::string_view body) {
  std::string crlf;
  crlf.reserve(body.size() + body.size() / 8);
  for (char c : body) {
    if (c == '\n')
      crlf += '\r';
    crlf += c;
  }
  return crlf;
}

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
  return with_crlf(body + recorded.substr(split));
}

// A stream a token at a time, as the service writes it: one word per chunk
// with the usage so far, the finishing chunk last, each event ended by
// `event_end`. Returns the text too.
std::pair<std::string, std::string> token_stream(int chunks, std::string_view event_end) {
  static const char* const kWords[] = {" The",    " current", " date", " is",  " Wednesday,",
                                       " August", " 26,",     " 2026", " and", " it"};
  std::string body;
  std::string text;
  const auto chunk = [&](std::string_view parts, int tokens, std::string_view finish) {
    body += R"(data: {"candidates": [{"content": {"parts": [)";
    body += parts;
    body += R"(],"role": "model"},)";
    body += finish;
    body += R"("index": 0}],"usageMetadata": {"promptTokenCount": 17,"candidatesTokenCount": )";
    body += std::to_string(tokens) + R"(,"totalTokenCount": )" + std::to_string(17 + tokens);
    body += R"(},"modelVersion": "gemini-2.5-flash","responseId": "nzZBadjYL7rNz7IPpuDFsQg"})";
    body += event_end;
  };
  for (int i = 0; i < chunks; ++i) {
    const std::string word = kWords[i % std::size(kWords)];
    text += word;
    chunk(R"({"text": ")" + word + R"("})", i + 1, "");
  }
  chunk(R"({"text": ""})", chunks, R"("finishReason": "STOP",)");
  return {body, text};
}

// The token stream served with one kind of line end, a bare client and an
// invoker of its own, and a handler of its own (bare_client.hpp).
struct TokenRoute {
  TokenRoute(const std::string& path, const std::string& request_body,
             const morv_bench::BareClient::Headers& key, std::string_view event_end)
      : bare(serve(path, event_end), path + "?alt=sse", request_body, key),
        invoker(morv_inference::lm_invoker::build_lm_invoker(
            "google/gemini-2.5-flash", Json("AIza-bench"),
            morv_core::Kwargs{{"client_config", Json{{"lifecycle", "persistent"}}},
                              {"model_kwargs", Json{{"base_url", server.base_url()}}}})) {}

  std::uint16_t serve(const std::string& path, std::string_view event_end) {
    std::string body;
    std::tie(body, text) = token_stream(kChunks, event_end);
    server.route("POST", path, morv_test::Reply::text(body, "text/event-stream"));
    return server.port();
  }

  std::string text;
  morv_test::FakeHttpServer server;
  morv_bench::BareClient bare;
  std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> invoker;
  std::shared_ptr<morv_bench::TextHandler> handler = std::make_shared<morv_bench::TextHandler>();
  morv_core::EventEmitter emitter{{morv_bench::emitter_handler(handler)}};
};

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
  const std::string request_body =
      Json{{"contents", {{{"role", "user"}, {"parts", {{{"text", "Hi"}}}}}}}}.dump();
  const morv_bench::BareClient::Headers key{{"x-goog-api-key", "AIza-bench"}};
  morv_bench::BareClient bare_call(server.port(), call_path, request_body, key);
  morv_bench::BareClient bare_stream(server.port(), stream_path + "?alt=sse", request_body, key);
  morv_core::Kwargs config{{"client_config", Json{{"lifecycle", "persistent"}}},
                           {"model_kwargs", Json{{"base_url", server.base_url()}}}};
  auto invoker = morv_inference::lm_invoker::build_lm_invoker("google/gemini-2.5-flash",
                                                              Json("AIza-bench"), config);
  auto handler = std::make_shared<morv_bench::TextHandler>();
  const morv_core::EventEmitter emitter({morv_bench::emitter_handler(handler)});
  TokenRoute crlf_tokens(stream_path, request_body, key, "\r\n\r\n");
  TokenRoute lf_tokens(stream_path, request_body, key, "\n\n");
  const std::string sentence = "The current date is Wednesday, August 26, 2026.";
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
  const auto lean_read = [&](morv_bench::BareClient& bare, std::size_t text_size) {
    return [&, client = &bare, text_size]() -> asio::awaitable<Clock::time_point> {
      morv_bench::LeanSseClient lean(last_delta, morv_bench::genai_delta);
      co_await client->stream(lean);
      identical = identical && lean.events == static_cast<std::size_t>(kChunks + 1) &&
                  lean.characters == text_size;
      co_return lean.marked;
    };
  };
  cases.add("bare_google_stream", "", kChunks, bare_read(bare_stream));
  cases.add("lean_google_stream", "", kChunks, lean_read(bare_stream, sentence.size() * kChunks));
  cases.add(
      "google_stream", "bare_google_stream", kChunks,
      [&]() -> asio::awaitable<Clock::time_point> {
        handler->begin();
        auto output = co_await invoker->invoke(std::string("Hi"), std::nullopt, emitter);
        identical = identical && output.text().size() == sentence.size() * kChunks &&
                    output.token_usage && output.token_usage->input_tokens == 325;
        co_return handler->last_delta_at();
      },
      "lean_google_stream");
  const auto add_tokens = [&](const std::string& name, TokenRoute& route) {
    cases.add("bare_" + name, "", kChunks, bare_read(route.bare));
    cases.add("lean_" + name, "", kChunks, lean_read(route.bare, route.text.size()));
    cases.add(
        name, "bare_" + name, kChunks,
        [&]() -> asio::awaitable<Clock::time_point> {
          route.handler->begin();
          auto output =
              co_await route.invoker->invoke(std::string("Hi"), std::nullopt, route.emitter);
          identical = identical && output.text() == route.text && output.token_usage &&
                      output.token_usage->output_tokens == kChunks;
          co_return route.handler->last_delta_at();
        },
        "lean_" + name);
  };
  add_tokens("google_tokens", crlf_tokens);
  add_tokens("google_tokens_lf", lf_tokens);
  cases.keep(argc > 2 ? argv[2] : "");

  morv_test::run([&]() -> asio::awaitable<void> {
    co_await cases.measure(rounds);
    co_await invoker->release_resources();
    for (TokenRoute* route : {&crlf_tokens, &lf_tokens}) {
      co_await route->invoker->release_resources();
      route->bare.close();
    }
    bare_call.close();
    bare_stream.close();
  }());

  const bool honest = cases.report();
  std::printf(
      "rounds %d, chunks per stream %d, events received %zu, peak_rss_mb %.1f (%.1f at "
      "start), output %s\n",
      rounds, kChunks, handler->count + crlf_tokens.handler->count + lf_tokens.handler->count,
      morv_bench::peak_rss_mib(), rss_at_start, identical ? "as expected" : "DIFFERENT");
  return identical && honest ? 0 : 1;
}
