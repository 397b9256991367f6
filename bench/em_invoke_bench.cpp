// The OpenAI embedding invoker's `invoke` on a large batch against its floor.
//
// 1,000 inputs x 1,536 dimensions per call, answered by a canned loopback
// server as float arrays and as base64 float32. The floor is the same request
// on a kept connection with a bare Beast loop, and a simdjson on-demand parse
// of the same body into vectors (base64 decoded by hand). Rounds of the two
// interleave; the medians, their ratio and the process's peak memory are
// printed. The aim: the library within 1.5x of the floor.
//
//   build/bench/em_invoke_bench [rounds]
#include <simdjson.h>
#include <sys/resource.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bare_client.hpp"
#include "morv_core/base64.hpp"
#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/em_invoker/openai_em_invoker.hpp"
#include "platform/openai/embeddings.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"

namespace {

constexpr std::size_t kInputs = 1000;
constexpr std::size_t kDimensions = 1536;

std::vector<std::string> make_inputs() {
  std::vector<std::string> inputs;
  inputs.reserve(kInputs);
  for (std::size_t i = 0; i < kInputs; ++i) {
    inputs.push_back("The quick brown fox number " + std::to_string(i) +
                     " jumps over the lazy dog.");
  }
  return inputs;
}

std::vector<float> make_values() {
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> distribution(-0.1f, 0.1f);
  std::vector<float> values(kDimensions);
  for (float& value : values) {
    value = distribution(generator);
  }
  return values;
}

// The answer as the service writes it: compact JSON, one item per input.
std::string make_answer(bool base64) {
  const std::vector<float> values = make_values();
  std::string vector_text;
  if (base64) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    vector_text = "\"" + morv_core::base64_encode(bytes) + "\"";
  } else {
    vector_text = "[";
    char number[32];
    for (std::size_t j = 0; j < values.size(); ++j) {
      std::snprintf(number, sizeof number, "%s%.9g", j ? "," : "", values[j]);
      vector_text += number;
    }
    vector_text += "]";
  }
  std::string answer = "{\"object\":\"list\",\"data\":[";
  for (std::size_t i = 0; i < kInputs; ++i) {
    answer += (i ? "," : "") + std::string("{\"object\":\"embedding\",\"index\":") +
              std::to_string(i) + ",\"embedding\":" + vector_text + "}";
  }
  answer +=
      "],\"model\":\"text-embedding-3-small\",\"usage\":{\"prompt_tokens\":9000,"
      "\"total_tokens\":9000}}";
  return answer;
}

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// The floor's reader: what any client must do to hold the vectors.
std::vector<std::vector<double>> floor_parse(simdjson::ondemand::parser& parser,
                                             const std::string& body) {
  simdjson::padded_string padded(body);
  auto document = parser.iterate(padded);
  std::vector<std::vector<double>> vectors;
  for (auto item : document["data"].get_array()) {
    auto& vector = vectors.emplace_back();
    vector.reserve(kDimensions);
    auto embedding = item["embedding"];
    if (embedding.type() == simdjson::ondemand::json_type::array) {
      for (double value : embedding.get_array()) {
        vector.push_back(value);
      }
    } else {
      std::string_view text = embedding.get_string();
      std::uint32_t accumulator = 0;
      std::uint32_t bits = 0;
      int held = 0;
      int filled = 0;
      for (unsigned char c : text) {
        const int value = sextet(c);
        if (value < 0)
          break;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
          held -= 8;
          bits |= ((accumulator >> held) & 0xFFu) << (8 * filled);
          if (++filled == 4) {
            vector.push_back(std::bit_cast<float>(bits));
            bits = 0;
            filled = 0;
          }
        }
      }
    }
  }
  return vectors;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

long peak_memory_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  using morv_inference::em_invoker::EMInvokerOptions;
  using morv_inference::em_invoker::OpenAIEMInvoker;
  using morv_inference::em_invoker::OpenAIEMInvokerArgs;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  morv_core::LoggerManager().set_console_level(morv_core::LogLevel::kWarning);

  const std::string float_answer = make_answer(false);
  const std::string base64_answer = make_answer(true);
  morv_test::FakeHttpServer server;
  server.route("POST", "/v1/embeddings", [&](const morv_test::RecordedRequest& request) {
    const bool base64 = request.body.find("\"encoding_format\":\"base64\"") != std::string::npos;
    return morv_test::Reply::text(base64 ? base64_answer : float_answer, "application/json");
  });

  const std::vector<std::string> inputs = make_inputs();
  std::vector<morv_inference::schema::EMContent> contents(inputs.begin(), inputs.end());
  std::vector<std::string_view> views(inputs.begin(), inputs.end());

  OpenAIEMInvokerArgs args;
  args.api_key = morv_core::SecretString("sk-bench");
  args.base_url = server.base_url() + "/v1";
  EMInvokerOptions options;
  options.client_config = morv_inference::schema::ClientConfig::create(
      morv_inference::schema::ClientLifecycle::kPersistent);
  auto invoker = OpenAIEMInvoker::create("text-embedding-3-small", args, options);

  struct Case {
    const char* name;
    bool base64;
  };
  for (const Case& each : {Case{"float", false}, Case{"base64", true}}) {
    const morv_core::Json hyperparameters =
        each.base64 ? morv_core::Json::object() : morv_core::Json{{"encoding_format", "float"}};
    const std::string body =
        platform::openai::embeddings_body(views, "text-embedding-3-small", hyperparameters);
    morv_bench::BareClient bare(server.port(), "/v1/embeddings", body,
                                {{"authorization", "Bearer sk-bench"}});
    simdjson::ondemand::parser parser;
    std::vector<double> library_times;
    std::vector<double> floor_times;
    std::size_t checked = 0;
    morv_test::run([&]() -> boost::asio::awaitable<void> {
      for (int round = -1; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        auto vectors = co_await invoker->invoke_many(contents, hyperparameters);
        const double library = milliseconds_since(start);
        checked += vectors.size() == kInputs && vectors[0].size() == kDimensions;

        start = std::chrono::steady_clock::now();
        std::string answer;
        answer.reserve(each.base64 ? base64_answer.size() : float_answer.size());
        auto collect = [&answer](std::string_view piece) { answer.append(piece); };
        co_await bare.stream(collect);
        auto floor_vectors = floor_parse(parser, answer);
        const double floor = milliseconds_since(start);
        checked += floor_vectors.size() == kInputs && floor_vectors[0].size() == kDimensions;
        if (round >= 0) {  // round -1 warms both paths
          library_times.push_back(library);
          floor_times.push_back(floor);
        }
      }
      bare.close();
    }());
    const double library = morv_bench::median(library_times);
    const double floor = morv_bench::median(floor_times);
    std::printf("%-7s %zu x %zu: invoke %.2f ms/call, floor %.2f ms/call, ratio %.2fx%s\n",
                each.name, kInputs, kDimensions, library, floor, library / floor,
                checked == 2u * (rounds + 1) ? "" : "  (answers did not check)");
  }
  morv_test::run(invoker->release_resources());
  std::printf("peak memory: %.1f MiB\n", static_cast<double>(peak_memory_kib()) / 1024.0);
  return 0;
}
