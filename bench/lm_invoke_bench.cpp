// What the public `invoke` costs over the bare wire.
//
// One canned loopback server answers the Responses route with a recorded
// JSON body, another with a stream of text deltas shaped as the service sends
// them. Each round times, one after the other on the same event loop:
//   bare_keepalive   a Beast request/response on one kept-alive socket
//   invoke           `build_lm_invoker(...)->invoke`, persistent client
//   bare_connect     a Beast request on a socket opened for it
//   invoke_per_call  `invoke` with the default client (one per call)
//   bare_stream      a Beast read of the delta stream, per event
//   invoke_stream    `invoke` with an emitter, per delta received
//   bare_chat_stream / chat_stream         the same over Chat Completions
//   bare_anthropic_stream / anthropic_stream   the same over Anthropic Messages
// and prints the median of the rounds and, per invoke case, the median over
// the rounds of its time over its bare floor's in the same round. Ratios, not
// absolute times, are what compare across runs: the floor shares the
// machine's load with the case it divides.
//
// Run: build/bench/lm_invoke_bench [rounds [case,case...]]; naming cases
// runs them alone (for a profiler).
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/support/bare_client.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using morv_core::Json;
using morv_inference::lm_invoker::BaseLMInvoker;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using Clock = std::chrono::steady_clock;
using morv_bench::BareClient;
using morv_bench::median;
using morv_bench::SseEventCounter;
using morv_bench::TextHandler;

constexpr int kCallsPerRound = 200;
constexpr int kConnectCallsPerRound = 100;
constexpr int kDeltas = 10000;
constexpr int kStreamsPerRound = 1;

const std::string& text_body() {
  static const std::string body = morv_test::read_fixture("openai/responses/text.json");
  return body;
}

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

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::shared_ptr<BaseLMInvoker> build(const FakeHttpServer& server, bool persistent) {
  morv_core::Kwargs config{{"base_url", server.url("/v1")}};
  if (persistent) {
    config.set("client_config", Json{{"lifecycle", "persistent"}});
  }
  return morv_inference::lm_invoker::build_lm_invoker("openai/gpt-5-nano", Json("sk-bench"),
                                                      config);
}

struct Case {
  std::string name;
  int units;  // calls or events timed per round
  std::function<asio::awaitable<void>()> body;
  std::vector<double> ns_per_unit;
};

}  // namespace

int main(int argc, char** argv) {
  // What the process holds before it builds anything: the loaded libraries.
  // The peak less this is what the cases themselves cost.
  const double rss_at_start = peak_rss_mb();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  FakeHttpServer json_server;
  json_server.route("POST", "/v1/responses", Reply::text(text_body(), "application/json"));
  FakeHttpServer stream_server;
  stream_server.route(
      "POST", "/v1/responses",
      Reply::text(delta_stream("openai/streams/text.sse", "response.output_text.delta", kDeltas),
                  "text/event-stream"));
  FakeHttpServer chat_server;
  chat_server.route("POST", "/v1/chat/completions",
                    Reply::text(delta_stream("openai_chat_completions/azure-text.sse",
                                             "\"content\":\"Hello\"", kDeltas),
                                "text/event-stream"));
  FakeHttpServer anthropic_server;
  anthropic_server.route(
      "POST", "/v1/messages",
      Reply::text(delta_stream("anthropic/streams/reasoning_text.sse", "\"text_delta\"", kDeltas),
                  "text/event-stream"));

  const std::string request_body = Json{
      {"model", "gpt-5-nano"},
      {"input", Json::array({{{"role", "user"}, {"content", "Hi"}}})},
      {"stream", false}}.dump();
  const BareClient::Headers key{{"authorization", "Bearer sk-bench"}};
  BareClient bare_json(json_server.port(), "/v1/responses", request_body, key);
  BareClient bare_stream(stream_server.port(), "/v1/responses", request_body, key);
  BareClient bare_chat(chat_server.port(), "/v1/chat/completions", request_body, key);
  BareClient bare_anthropic(anthropic_server.port(), "/v1/messages?beta=true", request_body, key);
  auto persistent = build(json_server, true);
  auto per_call = build(json_server, false);
  auto streaming = build(stream_server, true);
  morv_core::Kwargs persistent_config{{"client_config", Json{{"lifecycle", "persistent"}}}};
  morv_core::Kwargs chat_config = persistent_config;
  chat_config.set("base_url", chat_server.url("/v1"));
  auto chat = morv_inference::lm_invoker::build_lm_invoker("openai-chat-completions/gpt-4",
                                                           Json("sk-bench"), chat_config);
  morv_core::Kwargs anthropic_config = persistent_config;
  anthropic_config.set("model_kwargs", Json{{"base_url", anthropic_server.url("")}});
  auto anthropic = morv_inference::lm_invoker::build_lm_invoker(
      "anthropic/claude-sonnet-4-6", Json("sk-ant-bench"), anthropic_config);
  auto handler = std::make_shared<TextHandler>();
  const morv_core::EventEmitter emitter({handler});
  const std::string expected = "Hello! How can I help you today?";
  bool identical = true;

  std::vector<Case> cases;
  auto add = [&cases](std::string name, int units, std::function<asio::awaitable<void>()> body) {
    cases.push_back(Case{std::move(name), units, std::move(body), {}});
  };
  add("bare_keepalive", kCallsPerRound, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kCallsPerRound; ++i)
      co_await bare_json.request(false);
  });
  add("invoke", kCallsPerRound, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kCallsPerRound; ++i) {
      auto output = co_await persistent->invoke(std::string("Hi"));
      identical = identical && output.text() == expected;
    }
  });
  add("bare_connect", kConnectCallsPerRound, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kConnectCallsPerRound; ++i)
      co_await bare_json.request(true);
  });
  add("invoke_per_call", kConnectCallsPerRound, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kConnectCallsPerRound; ++i) {
      auto output = co_await per_call->invoke(std::string("Hi"));
      identical = identical && output.text() == expected;
    }
  });
  add("bare_stream", kDeltas * kStreamsPerRound, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kStreamsPerRound; ++i) {
      SseEventCounter counter;
      co_await bare_stream.stream(counter);
      const std::size_t events = counter.count;
      identical = identical && events >= static_cast<std::size_t>(kDeltas);
    }
  });
  add("invoke_stream", kDeltas * kStreamsPerRound, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kStreamsPerRound; ++i) {
      auto output = co_await streaming->invoke(std::string("Hi"), std::nullopt, emitter);
      identical = identical && output.text() == expected;
    }
  });

  // Chat Completions and Anthropic build their text from the deltas: the
  // output holds every one of them.
  auto streamed_whole = [&](const morv_inference::schema::LMOutput& output,
                            std::string_view delta) {
    return output.text().size() >= delta.size() * kDeltas;
  };
  add("bare_chat_stream", kDeltas * kStreamsPerRound, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kStreamsPerRound; ++i) {
      SseEventCounter counter;
      co_await bare_chat.stream(counter);
      const std::size_t events = counter.count;
      identical = identical && events >= static_cast<std::size_t>(kDeltas);
    }
  });
  add("chat_stream", kDeltas * kStreamsPerRound, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kStreamsPerRound; ++i) {
      auto output = co_await chat->invoke(std::string("Hi"), std::nullopt, emitter);
      identical = identical && streamed_whole(output, "Hello");
    }
  });
  add("bare_anthropic_stream", kDeltas * kStreamsPerRound, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kStreamsPerRound; ++i) {
      SseEventCounter counter;
      co_await bare_anthropic.stream(counter);
      const std::size_t events = counter.count;
      identical = identical && events >= static_cast<std::size_t>(kDeltas);
    }
  });
  add("anthropic_stream", kDeltas * kStreamsPerRound, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kStreamsPerRound; ++i) {
      auto output = co_await anthropic->invoke(std::string("Hi"), std::nullopt, emitter);
      identical =
          identical && streamed_whole(output,
                                      "# Finding GCD(1071, 462) Using the Euclidean Algorithm\n\n"
                                      "The Euclidean algorithm works");
    }
  });

  if (argc > 2) {
    const std::string chosen = "," + std::string(argv[2]) + ",";
    std::erase_if(cases, [&](const Case& each) {
      return chosen.find("," + each.name + ",") == std::string::npos;
    });
  }
  morv_test::run([&]() -> asio::awaitable<void> {
    // One unmeasured round warms connections, caches and allocators.
    for (auto& each : cases)
      co_await each.body();
    for (int round = 0; round < rounds; ++round) {
      for (auto& each : cases) {
        auto started = Clock::now();
        co_await each.body();
        double ns = std::chrono::duration<double, std::nano>(Clock::now() - started).count();
        each.ns_per_unit.push_back(ns / each.units);
      }
    }
    co_await persistent->release_resources();
    co_await streaming->release_resources();
    co_await chat->release_resources();
    co_await anthropic->release_resources();
    bare_json.close();
    bare_stream.close();
    bare_chat.close();
    bare_anthropic.close();
  }());

  std::map<std::string, const std::vector<double>*> timings;
  std::map<std::string, double> medians;
  for (const auto& each : cases) {
    timings[each.name] = &each.ns_per_unit;
    medians[each.name] = median(each.ns_per_unit);
  }
  // Each round's case over the floor timed just before it: the two share
  // whatever load the machine had then, which a ratio of the two medians,
  // taken from different rounds, does not.
  auto paired_ratio = [&](const std::string& name, const std::string& floor) {
    const std::vector<double>& times = *timings[name];
    const std::vector<double>& floors = *timings[floor];
    std::vector<double> ratios;
    for (std::size_t round = 0; round < times.size() && round < floors.size(); ++round)
      ratios.push_back(times[round] / floors[round]);
    return median(ratios);
  };
  std::printf("%-22s %12s %10s\n", "case", "median_us", "x_floor");
  auto row = [&](const std::string& name, const std::string& floor) {
    if (!medians.contains(name)) {
      return;
    }
    double ratio = floor.empty() || !medians.contains(floor) ? 1.0 : paired_ratio(name, floor);
    std::printf("%-22s %12.2f %10.2f\n", name.c_str(), medians[name] / 1000.0, ratio);
  };
  row("bare_keepalive", "");
  row("invoke", "bare_keepalive");
  row("bare_connect", "");
  row("invoke_per_call", "bare_connect");
  row("bare_stream", "");
  row("invoke_stream", "bare_stream");
  row("bare_chat_stream", "");
  row("chat_stream", "bare_chat_stream");
  row("bare_anthropic_stream", "");
  row("anthropic_stream", "bare_anthropic_stream");
  std::printf("rounds %d, deltas received %zu, peak_rss_mb %.1f (%.1f at start), output %s\n",
              rounds, handler->count, peak_rss_mb(), rss_at_start,
              identical ? "as expected" : "DIFFERENT");
  return identical ? 0 : 1;
}
