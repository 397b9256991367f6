// The embedding invokers' `invoke` on large batches against their floor.
//
// OpenAI: 1,000 inputs x 1,536 dimensions per call, answered by a canned
// loopback server as float arrays and as base64 float32. Cohere: the same
// 1,000 x 1,536 in one request, answered by type ({"float": [...]}). Bedrock
// Titan: 100 inputs x 1,024, one signed InvokeModel request each on a client
// of the call's own.
//
// The floor is what a lean client writes: the same requests on a kept
// connection with a bare Beast loop reading 16 KiB a read, as the library
// does, into one buffer reserved for the whole body (its Content-Length and
// the padding the parser may read past it), a simdjson on-demand parse of
// that buffer in place into vectors, and base64 decoded by Beast's table
// decoder. Each side runs in a process of its own, with its own server, so
// that neither finds the heap warmed by the other, and there blocks of a
// megabyte or more go back to the system when freed: a side pays the page
// faults of what it allocates on every call, growth included, as it would in
// an application. Rounds of the two interleave (the parent asks each in
// turn); the medians, the median of the per-round ratios, the page faults
// per call and each process's peak memory are printed. The aim: the library
// within 1.3x of the floor.
//
//   build/bench/em_invoke_bench [rounds]
//   # one side alone, in this process, for a profiler (instructions per
//   # call: a run of n + 5 calls less a run of n, over 5)
//   build/bench/em_invoke_bench --side "openai base64" library 8
#include <malloc.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/detail/base64.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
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

namespace asio = boost::asio;
namespace od = simdjson::ondemand;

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

// The floor's body: one buffer reserved for the whole answer and the padding
// the parser may read past its end, filled as the reads come.
asio::awaitable<std::string> floor_body(morv_bench::BareClient& bare, std::size_t size) {
  std::string body;
  body.reserve(size + simdjson::SIMDJSON_PADDING);
  auto collect = [&body](std::string_view piece) { body.append(piece); };
  co_await bare.stream(collect);
  co_return body;
}

od::document floor_parse(od::parser& parser, const std::string& body) {
  return parser.iterate(simdjson::padded_string_view(body.data(), body.size(), body.capacity()));
}

void floor_numbers(od::array numbers, std::vector<double>& vector) {
  for (double number : numbers) {
    vector.push_back(number);
  }
}

// Base64 float32 through Beast's table decoder into bytes, then widened.
void floor_base64(std::string_view text, std::vector<double>& vector, std::string& bytes) {
  namespace base64 = boost::beast::detail::base64;
  bytes.resize(base64::decoded_size(text.size()));
  const std::size_t written = base64::decode(bytes.data(), text.data(), text.size()).first;
  vector.reserve(written / 4);
  for (std::size_t at = 0; at + 4 <= written; at += 4) {
    float value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    vector.push_back(value);
  }
}

// OpenAI's list: each item's "embedding", numbers or base64.
std::vector<std::vector<double>> floor_openai(od::parser& parser, const std::string& body) {
  auto document = floor_parse(parser, body);
  std::vector<std::vector<double>> vectors;
  std::string bytes;
  for (auto item : document["data"].get_array()) {
    auto& vector = vectors.emplace_back();
    auto embedding = item["embedding"];
    if (embedding.type() == od::json_type::array) {
      vector.reserve(kDimensions);
      floor_numbers(embedding.get_array(), vector);
    } else {
      floor_base64(embedding.get_string(), vector, bytes);
    }
  }
  return vectors;
}

// The vectors at one path: a list of vectors, or one.
std::vector<std::vector<double>> floor_vectors_at(od::parser& parser, const std::string& body,
                                                  std::initializer_list<const char*> path,
                                                  bool one) {
  auto document = floor_parse(parser, body);
  od::value value = document.get_value();
  for (const char* name : path) {
    value = value[name];
  }
  std::vector<std::vector<double>> vectors;
  if (one) {
    floor_numbers(value.get_array(), vectors.emplace_back());
  } else {
    for (auto element : value.get_array()) {
      floor_numbers(element.get_array(), vectors.emplace_back());
    }
  }
  return vectors;
}

// What one call of a side came to.
struct Sample {
  double ms = 0;
  long faults = 0;    // minor page faults of the side's process during the call
  long peak_kib = 0;  // the process's peak resident memory so far
  int checked = 0;    // the answer had the expected shape
};

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

using Call = std::function<asio::awaitable<bool>()>;
using Finish = std::function<asio::awaitable<void>()>;

// Where a side learns whether to make another call and sends what it took.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual bool more() = 0;
  virtual void report(const Sample& sample) = 0;
};

// Makes the calls the driver asks for on one event loop, then `finish`.
void drive(Driver& driver, const Call& call, const Finish& finish) {
  morv_test::run([&]() -> asio::awaitable<void> {
    while (driver.more()) {
      const long faults = minor_faults();
      const auto start = std::chrono::steady_clock::now();
      const bool checked = co_await call();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      driver.report({ms, minor_faults() - faults, peak_kib(), checked ? 1 : 0});
    }
    co_await finish();
  }());
}

// A side in a child process: a byte on `commands` asks for a call (zero
// ends), each sample goes back on `samples`.
class PipeDriver final : public Driver {
 public:
  PipeDriver(int commands, int samples) : commands_(commands), samples_(samples) {}
  bool more() override {
    char command = 0;
    return read(commands_, &command, 1) == 1 && command != 0;
  }
  void report(const Sample& sample) override {
    if (write(samples_, &sample, sizeof sample) != sizeof sample) {
      std::_Exit(2);
    }
  }

 private:
  int commands_;
  int samples_;
};

// A side alone in this process, for a profiler: `calls` calls, each printed.
class LocalDriver final : public Driver {
 public:
  explicit LocalDriver(int calls) : left_(calls) {}
  bool more() override { return left_-- > 0; }
  void report(const Sample& sample) override {
    std::printf("%.2f ms, %ld page faults%s\n", sample.ms, sample.faults,
                sample.checked ? "" : "  (answer did not check)");
  }

 private:
  int left_;
};

// The answers, made before any side starts (a forked side shares them).
struct Answers {
  std::string openai_float = make_answer(false);
  std::string openai_base64 = make_answer(true);
  std::string cohere = cohere_answer(kInputs);
  std::string titan = "{\"embedding\":" + vector_json(1024) +
                      ",\"embeddingsByType\":{},\"inputTextTokenCount\":12}";
};

// The library's side: `invoke_many` on `contents`, its answer's shape checked.
template <class Invoker>
void drive_invoker(Driver& driver, Invoker& invoker,
                   const std::vector<morv_inference::schema::EMContent>& contents,
                   const std::optional<morv_core::Json>& hyperparameters, std::size_t inputs,
                   std::size_t dimensions) {
  drive(
      driver,
      [&]() -> asio::awaitable<bool> {
        auto vectors = co_await invoker.invoke_many(contents, hyperparameters);
        co_return vectors.size() == inputs&& vectors[0].size() == dimensions;
      },
      [&]() { return invoker.release_resources(); });
}

// The floor's side: `call` on the bare client, closed at the end.
void drive_floor(Driver& driver, morv_bench::BareClient& bare, const Call& call) {
  drive(driver, call, [&]() -> asio::awaitable<void> {
    bare.close();
    co_return;
  });
}

void openai_side(const Answers& answers, bool base64, bool library, Driver& driver) {
  using namespace morv_inference::em_invoker;
  const std::string& answer = base64 ? answers.openai_base64 : answers.openai_float;
  morv_test::FakeHttpServer server;
  server.route("POST", "/v1/embeddings", morv_test::Reply::text(answer, "application/json"));
  const std::vector<std::string> inputs = make_inputs();
  const morv_core::Json hyperparameters =
      base64 ? morv_core::Json::object() : morv_core::Json{{"encoding_format", "float"}};
  if (library) {
    std::vector<morv_inference::schema::EMContent> contents(inputs.begin(), inputs.end());
    OpenAIEMInvokerArgs args;
    args.api_key = morv_core::SecretString("sk-bench");
    args.base_url = server.base_url() + "/v1";
    EMInvokerOptions options;
    options.client_config = morv_inference::schema::ClientConfig::create(
        morv_inference::schema::ClientLifecycle::kPersistent);
    auto invoker = OpenAIEMInvoker::create("text-embedding-3-small", args, options);
    drive_invoker(driver, *invoker, contents, hyperparameters, kInputs, kDimensions);
    return;
  }
  std::vector<std::string_view> views(inputs.begin(), inputs.end());
  morv_bench::BareClient bare(
      server.port(), "/v1/embeddings",
      platform::openai::embeddings_body(views, "text-embedding-3-small", hyperparameters),
      {{"authorization", "Bearer sk-bench"}});
  od::parser parser;
  drive_floor(driver, bare, [&]() -> asio::awaitable<bool> {
    const std::string body = co_await floor_body(bare, answer.size());
    auto vectors = floor_openai(parser, body);
    co_return vectors.size() == kInputs&& vectors[0].size() == kDimensions;
  });
}

void cohere_side(const Answers& answers, bool library, Driver& driver) {
  using namespace morv_inference::em_invoker;
  morv_test::FakeHttpServer server;
  server.route("POST", "/v2/embed", morv_test::Reply::text(answers.cohere, "application/json"));
  const std::vector<std::string> inputs = make_inputs();
  if (library) {
    std::vector<morv_inference::schema::EMContent> contents(inputs.begin(), inputs.end());
    CohereEMInvokerArgs args;
    args.api_key = morv_core::SecretString("co-bench");
    args.base_url = server.base_url();
    EMInvokerOptions options;
    options.default_hyperparameters = morv_core::Json{{"truncate", "END"}};
    auto invoker = CohereEMInvoker::create("embed-v4.0", args, options);
    drive_invoker(driver, *invoker, contents, std::nullopt, kInputs, kDimensions);
    return;
  }
  const std::string body = morv_core::Json{
      {"texts", inputs},
      {"model", "embed-v4.0"},
      {"truncate", "END"},
      {"input_type",
       "search_document"}}.dump();
  morv_bench::BareClient bare(server.port(), "/v2/embed", body,
                              {{"authorization", "Bearer co-bench"}});
  od::parser parser;
  drive_floor(driver, bare, [&]() -> asio::awaitable<bool> {
    const std::string text = co_await floor_body(bare, answers.cohere.size());
    auto vectors = floor_vectors_at(parser, text, {"embeddings", "float"}, false);
    co_return vectors.size() == kInputs&& vectors[0].size() == kDimensions;
  });
}

constexpr std::size_t kTitanInputs = 100;
constexpr std::size_t kTitanDimensions = 1024;

void titan_side(const Answers& answers, bool library, Driver& driver) {
  using namespace morv_inference::em_invoker;
  morv_test::FakeHttpServer server;
  const std::string path = "/model/amazon.titan-embed-text-v2%3A0/invoke";
  server.route("POST", path, morv_test::Reply::text(answers.titan, "application/json"));
  if (library) {
    BedrockEMInvokerArgs args;
    args.access_key_id = "AKIDBENCH";
    args.secret_access_key = morv_core::SecretString("bench-secret");
    args.model_kwargs = morv_core::Json{{"endpoint_url", server.base_url()}};
    auto invoker = BedrockEMInvoker::create("amazon.titan-embed-text-v2:0", args);
    std::vector<morv_inference::schema::EMContent> contents;
    for (std::size_t i = 0; i < kTitanInputs; ++i) {
      contents.emplace_back("The quick brown fox number " + std::to_string(i) + " jumps.");
    }
    drive_invoker(driver, *invoker, contents, std::nullopt, kTitanInputs, kTitanDimensions);
    return;
  }
  morv_bench::BareClient bare(server.port(), path,
                              R"({"inputText":"The quick brown fox number 1 jumps."})");
  od::parser parser;
  drive_floor(driver, bare, [&]() -> asio::awaitable<bool> {
    bool checked = true;
    for (std::size_t i = 0; i < kTitanInputs; ++i) {
      const std::string text = co_await floor_body(bare, answers.titan.size());
      checked = checked &&
                floor_vectors_at(parser, text, {"embedding"}, true)[0].size() == kTitanDimensions;
    }
    co_return checked;
  });
}

struct Case {
  const char* name;
  std::size_t inputs;
  std::size_t dimensions;
  std::function<void(const Answers&, bool library, Driver&)> side;
};

std::vector<Case> cases() {
  return {
      {"openai float", kInputs, kDimensions,
       [](const Answers& a, bool library, Driver& d) { openai_side(a, false, library, d); }},
      {"openai base64", kInputs, kDimensions,
       [](const Answers& a, bool library, Driver& d) { openai_side(a, true, library, d); }},
      {"cohere float", kInputs, kDimensions, cohere_side},
      {"bedrock titan", kTitanInputs, kTitanDimensions, titan_side},
  };
}

// One side in a forked process, driven over two pipes.
class Child {
 public:
  Child(const Case& each, const Answers& answers, bool library) {
    int commands[2];
    int samples[2];
    if (pipe(commands) != 0 || pipe(samples) != 0) {
      std::perror("pipe");
      std::exit(1);
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(commands[1]);
      close(samples[0]);
      // Every block of a megabyte or more is mapped when allocated and given
      // back when freed, so no call finds the pages of the call before it:
      // a side pays the page faults of what it allocates on every call, as
      // a process that does other work between calls would.
      mallopt(M_MMAP_THRESHOLD, 1 << 20);
      morv_core::LoggerManager().set_console_level(morv_core::LogLevel::kWarning);
      PipeDriver driver(commands[0], samples[1]);
      each.side(answers, library, driver);
      std::_Exit(0);
    }
    close(commands[0]);
    close(samples[1]);
    commands_ = commands[1];
    samples_ = samples[0];
  }

  Sample call() {
    const char go = 1;
    Sample sample;
    if (write(commands_, &go, 1) != 1 || read(samples_, &sample, sizeof sample) != sizeof sample) {
      std::fprintf(stderr, "a side's process stopped\n");
      std::exit(1);
    }
    return sample;
  }

  void stop() {
    const char end = 0;
    (void)!write(commands_, &end, 1);
    close(commands_);
    close(samples_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
  int samples_ = -1;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void measure(const Case& each, const Answers& answers, int rounds) {
  Child library(each, answers, true);
  Child floor(each, answers, false);
  std::vector<double> library_ms, floor_ms, ratios, library_faults, floor_faults;
  bool checked = true;
  long library_peak = 0;
  long floor_peak = 0;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms both
    const Sample mine = library.call();
    const Sample bare = floor.call();
    checked = checked && mine.checked && bare.checked;
    library_peak = mine.peak_kib;
    floor_peak = bare.peak_kib;
    if (round >= 0) {
      library_ms.push_back(mine.ms);
      floor_ms.push_back(bare.ms);
      ratios.push_back(mine.ms / bare.ms);
      library_faults.push_back(static_cast<double>(mine.faults));
      floor_faults.push_back(static_cast<double>(bare.faults));
    }
  }
  library.stop();
  floor.stop();
  std::printf(
      "%-14s %4zu x %4zu: invoke %7.2f ms/call, floor %7.2f ms/call, ratio %.2fx; page faults "
      "per call %6.0f / %6.0f; peak memory %6.1f / %6.1f MiB%s\n",
      each.name, each.inputs, each.dimensions, median(library_ms), median(floor_ms), median(ratios),
      median(library_faults), median(floor_faults), static_cast<double>(library_peak) / 1024.0,
      static_cast<double>(floor_peak) / 1024.0, checked ? "" : "  (answers did not check)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Answers answers;
  if (argc > 4 && std::string(argv[1]) == "--side") {
    morv_core::LoggerManager().set_console_level(morv_core::LogLevel::kWarning);
    for (const Case& each : cases()) {
      if (each.name == std::string(argv[2])) {
        LocalDriver driver(std::max(1, std::atoi(argv[4])));
        each.side(answers, std::string(argv[3]) == "library", driver);
        return 0;
      }
    }
    std::fprintf(stderr, "no case named '%s'\n", argv[2]);
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::printf("(each side in a process of its own; page faults and memory: invoke / floor)\n");
  for (const Case& each : cases()) {
    measure(each, answers, rounds);
  }
  return 0;
}
