// The embedding invokers' `invoke` on large batches against their floor.
//
// OpenAI: 1,000 inputs x 1,536 dimensions per call, answered by a canned
// loopback server as float arrays and as base64 float32. Cohere: the same
// 1,000 x 1,536 in one request, answered by type ({"float": [...]}). Bedrock
// Titan: 100 inputs x 1,024, one signed InvokeModel request each on a client
// of the call's own. The floor is the same requests on a kept connection
// with a bare Beast loop, and a simdjson on-demand parse of the same bodies
// into vectors (base64 decoded by hand). Rounds of the two interleave; the
// medians, their ratio and the process's peak memory are printed. The aim:
// the library within 1.5x of the floor.
//
//   build/bench/em_invoke_bench [rounds]
#include <simdjson.h>
#include <sys/resource.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bare_client.hpp"
#include "morv_core/base64.hpp"
#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/em_invoker/bedrock_em_invoker.hpp"
#include "morv_inference/em_invoker/cohere_em_invoker.hpp"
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

// One vector as compact JSON numbers.
std::string vector_json(std::size_t dimensions) {
  const std::vector<float> values = make_values();
  std::string text = "[";
  char number[32];
  for (std::size_t j = 0; j < dimensions; ++j) {
    std::snprintf(number, sizeof number, "%s%.9g", j ? "," : "", values[j % values.size()]);
    text += number;
  }
  return text + "]";
}

// Cohere's v2 answer for `count` texts, vectors by type.
std::string cohere_answer(std::size_t count) {
  const std::string vector = vector_json(kDimensions);
  std::string answer = "{\"id\":\"b3f1\",\"embeddings\":{\"float\":[";
  for (std::size_t i = 0; i < count; ++i) {
    answer += (i ? "," : "") + vector;
  }
  return answer +
         "]},\"texts\":[],\"meta\":{\"api_version\":{\"version\":\"2\"},"
         "\"billed_units\":{\"input_tokens\":9000}},\"response_type\":\"embeddings_by_type\"}";
}

// The floor's reader of vectors at one path: a list of vectors, or one.
std::vector<std::vector<double>> floor_vectors_at(simdjson::ondemand::parser& parser,
                                                  const std::string& body,
                                                  std::initializer_list<const char*> path,
                                                  bool one) {
  simdjson::padded_string padded(body);
  auto document = parser.iterate(padded);
  simdjson::ondemand::value value = document.get_value();
  for (const char* name : path) {
    value = value[name];
  }
  std::vector<std::vector<double>> vectors;
  const auto read = [&vectors](simdjson::ondemand::array numbers) {
    auto& vector = vectors.emplace_back();
    for (double number : numbers) {
      vector.push_back(number);
    }
  };
  if (one) {
    read(value.get_array());
  } else {
    for (auto element : value.get_array()) {
      read(element.get_array());
    }
  }
  return vectors;
}

struct Figures {
  double library = 0;
  double floor = 0;
  bool checked = true;
};

void print(const char* name, std::size_t inputs, std::size_t dimensions, const Figures& figures) {
  std::printf("%-15s %zu x %zu: invoke %.2f ms/call, floor %.2f ms/call, ratio %.2fx%s\n", name,
              inputs, dimensions, figures.library, figures.floor, figures.library / figures.floor,
              figures.checked ? "" : "  (answers did not check)");
}

// Interleaved rounds of `library` and `floor`, each returning whether its
// answer checked; the first round warms both.
Figures measure(int rounds, const std::function<boost::asio::awaitable<bool>()>& library,
                const std::function<boost::asio::awaitable<bool>()>& floor) {
  Figures figures;
  std::vector<double> library_times;
  std::vector<double> floor_times;
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    for (int round = -1; round < rounds; ++round) {
      auto start = std::chrono::steady_clock::now();
      figures.checked = co_await library() && figures.checked;
      const double library_time = milliseconds_since(start);
      start = std::chrono::steady_clock::now();
      figures.checked = co_await floor() && figures.checked;
      if (round >= 0) {
        library_times.push_back(library_time);
        floor_times.push_back(milliseconds_since(start));
      }
    }
  }());
  figures.library = morv_bench::median(library_times);
  figures.floor = morv_bench::median(floor_times);
  return figures;
}

void bench_cohere(int rounds, const std::vector<morv_inference::schema::EMContent>& contents,
                  const std::vector<std::string>& inputs) {
  using namespace morv_inference::em_invoker;
  const std::string answer = cohere_answer(kInputs);
  morv_test::FakeHttpServer server;
  server.route("POST", "/v2/embed", morv_test::Reply::text(answer, "application/json"));
  CohereEMInvokerArgs args;
  args.api_key = morv_core::SecretString("co-bench");
  args.base_url = server.base_url();
  EMInvokerOptions options;
  options.default_hyperparameters = morv_core::Json{{"truncate", "END"}};
  auto invoker = CohereEMInvoker::create("embed-v4.0", args, options);
  const std::string body = morv_core::Json{
      {"texts", inputs},
      {"model", "embed-v4.0"},
      {"truncate", "END"},
      {"input_type",
       "search_document"}}.dump();
  morv_bench::BareClient bare(server.port(), "/v2/embed", body,
                              {{"authorization", "Bearer co-bench"}});
  simdjson::ondemand::parser parser;
  const auto figures = measure(
      rounds,
      [&]() -> boost::asio::awaitable<bool> {
        auto vectors = co_await invoker->invoke_many(contents);
        co_return vectors.size() == kInputs&& vectors[0].size() == kDimensions;
      },
      [&]() -> boost::asio::awaitable<bool> {
        std::string text;
        text.reserve(answer.size());
        auto collect = [&text](std::string_view piece) { text.append(piece); };
        co_await bare.stream(collect);
        auto vectors = floor_vectors_at(parser, text, {"embeddings", "float"}, false);
        co_return vectors.size() == kInputs&& vectors[0].size() == kDimensions;
      });
  bare.close();
  print("cohere float", kInputs, kDimensions, figures);
}

void bench_titan(int rounds) {
  using namespace morv_inference::em_invoker;
  constexpr std::size_t kTitanInputs = 100;
  constexpr std::size_t kTitanDimensions = 1024;
  const std::string answer = "{\"embedding\":" + vector_json(kTitanDimensions) +
                             ",\"embeddingsByType\":{},\"inputTextTokenCount\":12}";
  morv_test::FakeHttpServer server;
  const std::string path = "/model/amazon.titan-embed-text-v2%3A0/invoke";
  server.route("POST", path, morv_test::Reply::text(answer, "application/json"));
  BedrockEMInvokerArgs args;
  args.access_key_id = "AKIDBENCH";
  args.secret_access_key = morv_core::SecretString("bench-secret");
  args.model_kwargs = morv_core::Json{{"endpoint_url", server.base_url()}};
  auto invoker = BedrockEMInvoker::create("amazon.titan-embed-text-v2:0", args);
  std::vector<morv_inference::schema::EMContent> contents;
  for (std::size_t i = 0; i < kTitanInputs; ++i) {
    contents.emplace_back("The quick brown fox number " + std::to_string(i) + " jumps.");
  }
  morv_bench::BareClient bare(server.port(), path,
                              R"({"inputText":"The quick brown fox number 1 jumps."})");
  simdjson::ondemand::parser parser;
  const auto figures = measure(
      rounds,
      [&]() -> boost::asio::awaitable<bool> {
        auto vectors = co_await invoker->invoke_many(contents);
        co_return vectors.size() == kTitanInputs&& vectors[0].size() == kTitanDimensions;
      },
      [&]() -> boost::asio::awaitable<bool> {
        bool checked = true;
        for (std::size_t i = 0; i < kTitanInputs; ++i) {
          std::string text;
          auto collect = [&text](std::string_view piece) { text.append(piece); };
          co_await bare.stream(collect);
          checked = checked && floor_vectors_at(parser, text, {"embedding"}, true)[0].size() ==
                                   kTitanDimensions;
        }
        co_return checked;
      });
  bare.close();
  print("bedrock titan", kTitanInputs, kTitanDimensions, figures);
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
  bench_cohere(rounds, contents, inputs);
  bench_titan(rounds);
  std::printf("peak memory: %.1f MiB\n", static_cast<double>(peak_memory_kib()) / 1024.0);
  return 0;
}
