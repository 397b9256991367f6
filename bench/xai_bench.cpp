// What the public streamed `invoke` costs over a bare read of an xAI stream.
//
// A loopback xAI service answers GetCompletionChunk with the recorded text
// stream whose first answer chunk ("Hello!") is repeated 10,000 times before
// the finishing chunk, as the service sends text. Each round times, one after
// the other:
//   bare_xai_stream   gRPC's own synchronous reader over the stream, per
//                     chunk received
//   xai_client_stream the library's gRPC client alone (platform::xai's
//                     `AsyncClient::stream`), each step taken, per chunk
//   xai_stream        `build_lm_invoker("xai/grok-4")->invoke` with an
//                     emitter, persistent client, per chunk received
// against two services: the test service (tests/support/xai_server), which
// turns each chunk from JSON into its message as it writes it, and one that
// writes messages built once (bench/support/xai_chunk_service.hpp), where the
// service no longer sets the pace. It prints the median of the rounds and the
// ratio of each invoke case to the bare floor of the same service, measured
// in the same run.
//
// Run: build/bench/xai_bench [rounds]
#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/bare_client.hpp"
#include "bench/support/xai_chunk_service.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "platform/xai/client.hpp"
#include "platform/xai/proto/chat.grpc.pb.h"
#include "tests/support/run.hpp"
#include "tests/support/xai_server.hpp"

namespace {

namespace asio = boost::asio;
using morv_core::Json;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 10000;

// The recording's chunks, its first answer chunk repeated.
std::vector<Json> chunk_stream(int chunks) {
  const auto recorded = morv_test::read_json_lines("xai/streams/text.jsonl");
  std::vector<Json> stream(static_cast<std::size_t>(chunks), recorded.at(2));
  stream.push_back(recorded.back());
  return stream;
}

// The floor: the stream read with gRPC's generated synchronous stub, each
// chunk parsed into its message and nothing more.
class BareXaiReader {
 public:
  explicit BareXaiReader(const std::string& address)
      : stub_(xai_api::Chat::NewStub(
            grpc::CreateChannel(address, grpc::InsecureChannelCredentials()))) {
    request_.set_model("grok-4");
    auto* message = request_.add_messages();
    message->set_role(xai_api::ROLE_USER);
    message->add_content()->set_text("Hi");
  }

  // The number of chunks read; throws when the call fails.
  std::size_t read() {
    grpc::ClientContext context;
    context.AddMetadata("authorization", "Bearer xai-bench");
    auto reader = stub_->GetCompletionChunk(&context, request_);
    xai_api::GetChatCompletionChunk chunk;
    std::size_t count = 0;
    while (reader->Read(&chunk)) {
      ++count;
    }
    const grpc::Status status = reader->Finish();
    if (!status.ok()) {
      throw std::runtime_error("bare xAI stream failed: " + status.error_message());
    }
    return count;
  }

 private:
  std::unique_ptr<xai_api::Chat::Stub> stub_;
  xai_api::GetCompletionsRequest request_;
};

// Interleaved rounds of both cases against the service at `address`.
struct Figures {
  std::vector<double> bare_ns;
  std::vector<double> client_ns;
  std::vector<double> invoke_ns;
  bool identical = true;
};

Figures measure(const std::string& address, int rounds, const morv_core::EventEmitter& emitter) {
  BareXaiReader bare(address);
  morv_core::Kwargs config{{"client_config", Json{{"lifecycle", "persistent"}}},
                           {"model_kwargs", Json{{"api_host", address}}}};
  auto invoker =
      morv_inference::lm_invoker::build_lm_invoker("xai/grok-4", Json("xai-bench"), config);
  const std::size_t text_size =
      std::string("Hello!").size() * kChunks + std::string(" How can I help you today?").size();
  platform::xai::AsyncClient client(
      {.api_key = morv_core::SecretString("xai-bench"), .api_host = address});
  const Json message = {{"role", "ROLE_USER"}, {"content", Json::array({{{"text", "Hi"}}})}};
  const Json request = {{"model", "grok-4"}, {"messages", Json::array({message})}};
  Figures figures;
  auto client_round = [&]() -> asio::awaitable<void> {
    auto stream = co_await client.stream(request);
    std::size_t steps = 0;
    while (co_await stream->next()) {
      ++steps;
    }
    figures.identical = figures.identical && steps == static_cast<std::size_t>(kChunks + 1);
  };
  auto bare_round = [&] {
    figures.identical = figures.identical && bare.read() == static_cast<std::size_t>(kChunks + 1);
  };
  auto invoke_round = [&]() -> asio::awaitable<void> {
    auto output = co_await invoker->invoke(std::string("Hi"), std::nullopt, emitter);
    figures.identical = figures.identical && output.text().size() == text_size &&
                        output.token_usage && output.token_usage->input_tokens == 12;
  };
  morv_test::run([&]() -> asio::awaitable<void> {
    bare_round();
    co_await client_round();
    co_await invoke_round();
    for (int round = 0; round < rounds; ++round) {
      auto started = Clock::now();
      bare_round();
      figures.bare_ns.push_back(
          std::chrono::duration<double, std::nano>(Clock::now() - started).count() / kChunks);
      started = Clock::now();
      co_await client_round();
      figures.client_ns.push_back(
          std::chrono::duration<double, std::nano>(Clock::now() - started).count() / kChunks);
      started = Clock::now();
      co_await invoke_round();
      figures.invoke_ns.push_back(
          std::chrono::duration<double, std::nano>(Clock::now() - started).count() / kChunks);
    }
    co_await invoker->release_resources();
  }());
  return figures;
}

std::vector<xai_api::GetChatCompletionChunk> messages(const std::vector<Json>& chunks) {
  std::vector<xai_api::GetChatCompletionChunk> result(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (!google::protobuf::util::JsonStringToMessage(chunks[i].dump(), &result[i]).ok()) {
      throw std::runtime_error("a recorded xAI chunk does not convert");
    }
  }
  return result;
}

void print(const char* service, const Figures& figures) {
  const double floor = morv_bench::median(figures.bare_ns);
  const double client = morv_bench::median(figures.client_ns);
  const double cost = morv_bench::median(figures.invoke_ns);
  std::printf("%-34s %12.3f %10.2f\n", (std::string("bare_xai_stream/") + service).c_str(),
              floor / 1000.0, 1.0);
  std::printf("%-34s %12.3f %10.2f\n", (std::string("xai_client_stream/") + service).c_str(),
              client / 1000.0, client / floor);
  std::printf("%-34s %12.3f %10.2f\n", (std::string("xai_stream/") + service).c_str(),
              cost / 1000.0, cost / floor);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const std::vector<Json> chunks = chunk_stream(kChunks);
  auto handler = std::make_shared<morv_bench::TextHandler>();
  const morv_core::EventEmitter emitter({morv_bench::emitter_handler(handler)});

  Figures test_service;
  {
    morv_test::XaiServer server;
    server.stream(chunks);
    test_service = measure(server.address(), rounds, emitter);
  }
  Figures built_once;
  {
    morv_bench::XaiChunkService service(messages(chunks));
    built_once = measure(service.address(), rounds, emitter);
  }

  std::printf("%-34s %12s %10s\n", "case", "median_us", "x_floor");
  print("test_service", test_service);
  print("built_once", built_once);
  const bool identical = test_service.identical && built_once.identical;
  std::printf("rounds %d, chunks per stream %d, events received %zu, output %s\n", rounds, kChunks,
              handler->count, identical ? "as expected" : "DIFFERENT");
  return identical ? 0 : 1;
}
