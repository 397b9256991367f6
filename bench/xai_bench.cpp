// What the public streamed `invoke` costs over a bare read of an xAI stream.
//
// The loopback xAI service (tests/support/xai_server) answers
// GetCompletionChunk with the recorded text stream whose first answer chunk
// ("Hello!") is repeated 10,000 times before the finishing chunk, as the
// service sends text. Each round times, one after the other:
//   bare_xai_stream   gRPC's own synchronous reader over the same stream,
//                     per chunk received
//   xai_stream        `build_lm_invoker("xai/grok-4")->invoke` with an
//                     emitter, persistent client, per chunk received
// and prints the median of the rounds and the ratio of the invoke case to its
// bare floor, measured in the same run. Both read from the same service,
// which writes each chunk as it is asked for the next.
//
// Run: build/bench/xai_bench [rounds]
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
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  morv_test::XaiServer server;
  server.stream(chunk_stream(kChunks));
  BareXaiReader bare(server.address());
  morv_core::Kwargs config{{"client_config", Json{{"lifecycle", "persistent"}}},
                           {"model_kwargs", Json{{"api_host", server.address()}}}};
  auto invoker =
      morv_inference::lm_invoker::build_lm_invoker("xai/grok-4", Json("xai-bench"), config);
  auto handler = std::make_shared<morv_bench::TextHandler>();
  const morv_core::EventEmitter emitter({handler});
  const std::string sentence = "Hello!";
  const std::string last = " How can I help you today?";
  bool identical = true;
  std::vector<double> bare_ns;
  std::vector<double> invoke_ns;

  auto bare_round = [&] {
    identical = identical && bare.read() == static_cast<std::size_t>(kChunks + 1);
  };
  auto invoke_round = [&]() -> asio::awaitable<void> {
    auto output = co_await invoker->invoke(std::string("Hi"), std::nullopt, emitter);
    identical = identical && output.text().size() == sentence.size() * kChunks + last.size() &&
                output.token_usage && output.token_usage->input_tokens == 12;
  };
  morv_test::run([&]() -> asio::awaitable<void> {
    bare_round();
    co_await invoke_round();
    for (int round = 0; round < rounds; ++round) {
      auto started = Clock::now();
      bare_round();
      bare_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - started).count() /
                        kChunks);
      started = Clock::now();
      co_await invoke_round();
      invoke_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - started).count() /
                          kChunks);
    }
    co_await invoker->release_resources();
  }());

  const double floor = morv_bench::median(bare_ns);
  const double cost = morv_bench::median(invoke_ns);
  std::printf("%-22s %12s %10s\n", "case", "median_us", "x_floor");
  std::printf("%-22s %12.3f %10.2f\n", "bare_xai_stream", floor / 1000.0, 1.0);
  std::printf("%-22s %12.3f %10.2f\n", "xai_stream", cost / 1000.0, cost / floor);
  std::printf("rounds %d, chunks per stream %d, events received %zu, output %s\n", rounds, kChunks,
              handler->count, identical ? "as expected" : "DIFFERENT");
  return identical ? 0 : 1;
}
