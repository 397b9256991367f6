// What the public `invoke` costs over the bare wire, for the OpenAI
// Responses, Chat Completions and Anthropic Messages invokers.
//
// Canned loopback servers answer each route with a recorded JSON body, or
// with a stream of 10,000 text deltas shaped as the service sends them. Each
// round times, one after the other on the same event loop:
//   bare_keepalive / invoke             Responses calls on one kept-alive
//                                       socket; `build_lm_invoker(...)->
//                                       invoke`, persistent client
//   bare_connect / invoke_per_call      a socket opened per call; `invoke`
//                                       with the default client (one per call)
//   bare_chat_call / chat_call          Chat Completions calls, kept alive
//   bare_anthropic_call / anthropic_call  Anthropic Messages calls, kept alive
//   bare_stream / lean_stream / invoke_stream  the Responses delta stream,
//                                       per delta
//   bare_chat_stream / lean_chat_stream / chat_stream  the same over Chat
//                                       Completions
//   bare_anthropic_stream / lean_anthropic_stream / anthropic_stream  the
//                                       same over Anthropic
// A stream is timed from the request to its last delta, as its user waits
// for it, and held against two floors: the bare read of its bytes, and a
// lean client that also frames each event and parses it with simdjson for
// its type and text, as any client must (bench/support/lean_client.hpp). The
// report gives per case the median over the rounds of its time over each
// floor's in the same round, and fails when a floor read its body in a
// different number of socket reads than its case (bench/support/rounds.hpp).
//
// Run: build/bench/lm_invoke_bench [rounds [case,case...]]; naming cases
// runs them alone (for a profiler).
#include <algorithm>
#include <boost/asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
using morv_bench::BareClient;
using morv_bench::Clock;
using morv_bench::SseEventCounter;
using morv_bench::TextHandler;
using morv_core::Json;
using morv_inference::lm_invoker::BaseLMInvoker;
using morv_test::FakeHttpServer;
using morv_test::Reply;

constexpr int kCallsPerRound = 200;
constexpr int kConnectCallsPerRound = 100;
constexpr int kDeltas = 10000;

// A recorded stream with its first event that holds `delta_marker` repeated:
// the events around it, their order and their members stay as the service
// sends them. Responses events carry sequence numbers, renumbered here.
std::string delta_stream(const std::string& fixture, const std::string& delta_marker, int deltas) {
  const std::string recorded = morv_test::read_fixture(fixture);
  std::vector<std::string> events;
  for (std::size_t start = 0; start < recorded.size();) {
    std::size_t end = recorded.find("\n\n", start);
    end = end == std::string::npos ? recorded.size() : end + 2;
    events.push_back(recorded.substr(start, end - start));
    start = end;
  }
  std::string body;
  int sequence = 0;
  auto add = [&](const std::string& event) {
    std::size_t at = event.find("\"sequence_number\":");
    if (at == std::string::npos) {
      body += event;
      return;
    }
    std::size_t end = event.find('}', at);
    body += event.substr(0, at) + "\"sequence_number\":" + std::to_string(sequence++) +
            event.substr(end);
  };
  bool repeated = false;
  for (const auto& event : events) {
    if (repeated || event.find(delta_marker) == std::string::npos) {
      add(event);
    } else {
      repeated = true;
      for (int i = 0; i < deltas; ++i) {
        add(event);
      }
    }
  }
  return body;
}

// One provider's route served twice: a recorded JSON answer on one server,
// a delta stream on another.
struct Provider {
  Provider(const std::string& path, const std::string& json_fixture, std::string stream_body,
           std::string marker)
      : stream(std::move(stream_body)), delta_marker(std::move(marker)) {
    json_server.route("POST", path,
                      Reply::text(morv_test::read_fixture(json_fixture), "application/json"));
    stream_server.route("POST", path, Reply::text(stream, "text/event-stream"));
  }
  FakeHttpServer json_server;
  FakeHttpServer stream_server;
  std::string stream;
  std::string delta_marker;
};

std::shared_ptr<BaseLMInvoker> build(const std::string& model, const std::string& key,
                                     morv_core::Kwargs config, bool persistent = true) {
  if (persistent) {
    config.set("client_config", Json{{"lifecycle", "persistent"}});
  }
  return morv_inference::lm_invoker::build_lm_invoker(model, Json(key), config);
}

}  // namespace

int main(int argc, char** argv) {
  // What the process holds before it builds anything: the loaded libraries.
  // The peak less this is what the cases themselves cost.
  const double rss_at_start = morv_bench::peak_rss_mib();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  Provider responses("/v1/responses", "openai/responses/text.json",
                     delta_stream("openai/streams/text.sse", "response.output_text.delta", kDeltas),
                     "response.output_text.delta");
  Provider chat(
      "/v1/chat/completions", "openai_chat_completions/openai-text.json",
      delta_stream("openai_chat_completions/azure-text.sse", "\"content\":\"Hello\"", kDeltas),
      "\"content\":\"Hello\"");
  Provider anthropic(
      "/v1/messages", "anthropic/messages/final_answer.json",
      delta_stream("anthropic/streams/reasoning_text.sse", "\"text_delta\"", kDeltas),
      "\"text_delta\"");

  const std::string request_body = Json{
      {"model", "gpt-5-nano"},
      {"input", Json::array({{{"role", "user"}, {"content", "Hi"}}})},
      {"stream", false}}.dump();
  const BareClient::Headers key{{"authorization", "Bearer sk-bench"}};
  auto bare = [&](const FakeHttpServer& server, const std::string& target) {
    return std::make_unique<BareClient>(server.port(), target, request_body, key);
  };
  auto bare_json = bare(responses.json_server, "/v1/responses");
  auto bare_stream = bare(responses.stream_server, "/v1/responses");
  auto bare_chat_json = bare(chat.json_server, "/v1/chat/completions");
  auto bare_chat = bare(chat.stream_server, "/v1/chat/completions");
  auto bare_anthropic_json = bare(anthropic.json_server, "/v1/messages?beta=true");
  auto bare_anthropic = bare(anthropic.stream_server, "/v1/messages?beta=true");

  auto openai_config = [](const FakeHttpServer& server) {
    return morv_core::Kwargs{{"base_url", server.url("/v1")}};
  };
  auto anthropic_config = [](const FakeHttpServer& server) {
    return morv_core::Kwargs{{"model_kwargs", Json{{"base_url", server.url("")}}}};
  };
  std::vector<std::shared_ptr<BaseLMInvoker>> invokers;
  auto keep = [&](std::shared_ptr<BaseLMInvoker> invoker) {
    invokers.push_back(invoker);
    return invoker;
  };
  auto persistent =
      keep(build("openai/gpt-5-nano", "sk-bench", openai_config(responses.json_server)));
  auto per_call =
      keep(build("openai/gpt-5-nano", "sk-bench", openai_config(responses.json_server), false));
  auto streaming =
      keep(build("openai/gpt-5-nano", "sk-bench", openai_config(responses.stream_server)));
  auto chat_calls =
      keep(build("openai-chat-completions/gpt-4", "sk-bench", openai_config(chat.json_server)));
  auto chat_streams =
      keep(build("openai-chat-completions/gpt-4", "sk-bench", openai_config(chat.stream_server)));
  auto anthropic_calls = keep(build("anthropic/claude-sonnet-4-6", "sk-ant-bench",
                                    anthropic_config(anthropic.json_server)));
  auto anthropic_streams = keep(build("anthropic/claude-sonnet-4-6", "sk-ant-bench",
                                      anthropic_config(anthropic.stream_server)));
  bool identical = true;
  std::size_t deltas_received = 0;

  morv_bench::Rounds cases;
  auto add_calls = [&](std::string floor, std::string name, int calls, BareClient& bare_client,
                       bool fresh_connection, std::shared_ptr<BaseLMInvoker> invoker,
                       std::string expected) {
    cases.add(floor, "", calls,
              [&bare_client, calls, fresh_connection]() -> asio::awaitable<Clock::time_point> {
                for (int i = 0; i < calls; ++i)
                  co_await bare_client.request(fresh_connection);
                co_return Clock::now();
              });
    cases.add(name, floor, calls,
              [&identical, invoker, calls, expected]() -> asio::awaitable<Clock::time_point> {
                for (int i = 0; i < calls; ++i) {
                  auto output = co_await invoker->invoke(std::string("Hi"));
                  identical = identical && output.text() == expected;
                }
                co_return Clock::now();
              });
  };
  const std::string hello = "Hello! How can I help you today?";
  add_calls("bare_keepalive", "invoke", kCallsPerRound, *bare_json, false, persistent, hello);
  add_calls("bare_connect", "invoke_per_call", kConnectCallsPerRound, *bare_json, true, per_call,
            hello);
  add_calls("bare_chat_call", "chat_call", kCallsPerRound, *bare_chat_json, false, chat_calls,
            hello);
  add_calls("bare_anthropic_call", "anthropic_call", kCallsPerRound, *bare_anthropic_json, false,
            anthropic_calls, "It is 21 °C and sunny in Paris.");

  // `whole` says whether a streamed output holds what its deltas made.
  auto add_stream = [&](std::string floor, std::string lean, std::string name,
                        const Provider& provider, BareClient& bare_client,
                        morv_bench::LeanParse parse, std::size_t delta_size,
                        std::shared_ptr<BaseLMInvoker> invoker,
                        std::function<bool(const morv_inference::schema::LMOutput&)> whole) {
    const std::size_t last =
        morv_bench::events_through_last(provider.stream, provider.delta_marker);
    cases.add(floor, "", kDeltas,
              [&identical, &bare_client, last]() -> asio::awaitable<Clock::time_point> {
                SseEventCounter counter(last);
                co_await bare_client.stream(counter);
                identical = identical && counter.count >= last;
                co_return counter.marked;
              });
    cases.add(lean, "", kDeltas,
              [&identical, &bare_client, last, parse,
               delta_size]() -> asio::awaitable<Clock::time_point> {
                morv_bench::LeanSseClient client(last, parse);
                co_await bare_client.stream(client);
                identical =
                    identical && client.events >= last && client.characters >= delta_size * kDeltas;
                co_return client.marked;
              });
    auto handler = std::make_shared<TextHandler>();
    cases.add(
        name, floor, kDeltas,
        [&identical, &deltas_received, invoker, handler,
         whole]() -> asio::awaitable<Clock::time_point> {
          const morv_core::EventEmitter emitter({morv_bench::emitter_handler(handler)});
          handler->begin();
          const std::size_t before = handler->count;
          auto output = co_await invoker->invoke(std::string("Hi"), std::nullopt, emitter);
          deltas_received += handler->count - before;
          identical = identical && whole(output);
          co_return handler->last_delta_at();
        },
        lean);
  };
  // Chat Completions and Anthropic build their text from the deltas: the
  // output holds every one of them.
  auto holds_deltas = [](std::string delta) {
    return [delta](const morv_inference::schema::LMOutput& output) {
      return output.text().size() >= delta.size() * kDeltas;
    };
  };
  const std::string anthropic_delta =
      "# Finding GCD(1071, 462) Using the Euclidean Algorithm\n\nThe Euclidean algorithm works";
  add_stream(
      "bare_stream", "lean_stream", "invoke_stream", responses, *bare_stream,
      morv_bench::responses_delta, 1, streaming,
      [hello](const morv_inference::schema::LMOutput& output) { return output.text() == hello; });
  add_stream("bare_chat_stream", "lean_chat_stream", "chat_stream", chat, *bare_chat,
             morv_bench::chat_delta, 5, chat_streams, holds_deltas("Hello"));
  add_stream("bare_anthropic_stream", "lean_anthropic_stream", "anthropic_stream", anthropic,
             *bare_anthropic, morv_bench::anthropic_delta, anthropic_delta.size(),
             anthropic_streams, holds_deltas(anthropic_delta));
  cases.keep(argc > 2 ? argv[2] : "");

  morv_test::run([&]() -> asio::awaitable<void> {
    co_await cases.measure(rounds);
    for (auto& invoker : invokers)
      co_await invoker->release_resources();
    for (auto* client : {bare_json.get(), bare_stream.get(), bare_chat_json.get(), bare_chat.get(),
                         bare_anthropic_json.get(), bare_anthropic.get()})
      client->close();
  }());

  const bool honest = cases.report();
  std::printf("rounds %d, deltas received %zu, peak_rss_mb %.1f (%.1f at start), output %s\n",
              rounds, deltas_received, morv_bench::peak_rss_mib(), rss_at_start,
              identical ? "as expected" : "DIFFERENT");
  return identical && honest ? 0 : 1;
}
