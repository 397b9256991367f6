// Calls a model once, runs the tool it asks for, and prints the answer.
//
//   example_invoke <model-id> <prompt> [--stream]
//   example_invoke openai/gpt-5-nano "What time is it?" --stream
//   example_invoke "openai/http://127.0.0.1:8000/v1:my-model" "Hi"   any compatible server
//
// The key comes from the provider's own variable (OPENAI_API_KEY,
// ANTHROPIC_API_KEY, ...). A model id that names a base URL is called as it
// is, with no key when none is set (local servers need none). An OpenAI or
// Chat Completions model id without one and no key runs against a local
// stand-in with canned replies (examples/support/local_stand_in.hpp), and the
// first line says so; any other provider without its key is told which
// variable to set. A failed call prints the error and, below it, its cause.
#include <boost/asio/awaitable.hpp>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "examples/support/failure.hpp"
#include "examples/support/local_stand_in.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_compatible.hpp"
#include "morv_inference/schema/model_id.hpp"

namespace schema = morv_inference::schema;
namespace lm_invoker = morv_inference::lm_invoker;
using morv_core::Json;

namespace {

// Prints response text as it arrives.
class PrintDeltas final : public morv_core::SyncEventHandler {
 public:
  void handle_sync(const morv_core::Event& event) override {
    if (event.type == "response" && event.value.is_string()) {
      std::cout << event.value.get<std::string>() << std::flush;
    } else if (event.type == "response_end") {
      std::cout << "\n";
    }
  }
};

std::string utc_now() {
  std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof(text), "%H:%M UTC", std::gmtime(&now));
  return text;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

// The variable that holds a provider's key, as its invoker reads it.
std::optional<std::string> key_variable(schema::ModelProvider provider) {
  using P = schema::ModelProvider;
  if (const auto* row = lm_invoker::find_compatible_provider(provider)) {
    return std::string(row->api_key_env);
  }
  switch (provider) {
    case P::kOpenAI:
    case P::kOpenAIChatCompletions:
      return "OPENAI_API_KEY";
    case P::kAzureOpenAI:
      return "AZURE_OPENAI_API_KEY";
    case P::kAnthropic:
      return "ANTHROPIC_API_KEY";
    case P::kDeepSeek:
      return "DEEPSEEK_API_KEY";
    case P::kOpenRouter:
      return "OPENROUTER_API_KEY";
    case P::kSeaLion:
      return "SEA_LION_API_KEY";
    case P::kDatasaur:
      return "DATASAUR_API_KEY";
    case P::kPortkey:
      return "PORTKEY_API_KEY";
    case P::kXAI:
      return "XAI_API_KEY";
    case P::kGoogle:
      return "GOOGLE_API_KEY";  // or GEMINI_API_KEY; a service account goes by credentials_path
    case P::kSnowflake:
      return "SNOWFLAKE_PAT";
    case P::kBedrock:
      return "AWS_ACCESS_KEY_ID";  // with AWS_SECRET_ACCESS_KEY; the client reads both itself
    case P::kLangChain:
    case P::kLiteLLM:
      // They call another provider's model, whose own variable its library reads.
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool stand_in_speaks(schema::ModelProvider provider) {
  return provider == schema::ModelProvider::kOpenAI ||
         provider == schema::ModelProvider::kOpenAIChatCompletions;
}

morv_core::Tool clock_tool() {
  return morv_core::Tool("get_time", std::string("The current time (UTC)."),
                         Json{{"type", "object"}, {"properties", Json::object()}},
                         [](const Json&) -> boost::asio::awaitable<Json> {
                           std::string now = utc_now();
                           std::cout << "[tool] get_time() -> " << now << "\n";
                           co_return now;
                         });
}

boost::asio::awaitable<int> run(std::shared_ptr<lm_invoker::BaseLMInvoker> invoker,
                                std::string prompt, bool stream) {
  std::optional<morv_core::EventEmitter> emitter;
  if (stream) {
    emitter = morv_core::EventEmitter({std::make_shared<PrintDeltas>()});
  }
  // Up to three model calls: the tool the model asks for runs in between.
  auto output = co_await invoker->invoke(schema::LMInput(std::move(prompt)), std::nullopt,
                                         std::move(emitter), 3);
  std::cout << "LMOutput: " << output << "\n";
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool stream = false;
  std::erase_if(args,
                [&stream](const std::string& arg) { return arg == "--stream" && (stream = true); });
  if (args.size() != 2) {
    std::cerr << "usage: example_invoke <model-id> <prompt> [--stream]\n";
    return 2;
  }
  try {
    auto model_id = schema::ModelId::from_string(args[0]);
    const std::optional<std::string> variable = key_variable(model_id.provider);
    std::optional<std::string> key = variable ? environment(variable->c_str()) : std::nullopt;
    std::unique_ptr<example::LocalStandIn> stand_in;
    std::string model_text = args[0];
    if (!key && model_id.path) {
      key = "";  // the server at that base URL is sent no key
    } else if (!key && stand_in_speaks(model_id.provider)) {
      stand_in = std::make_unique<example::LocalStandIn>();
      std::cout << "No " << *variable << " set: running against a local stand-in at "
                << stand_in->base_url() << " (canned replies, not a real model).\n";
      key = "";
      model_text = std::string(morv_core::to_string(model_id.provider)) + "/" +
                   stand_in->base_url() + ":" + model_id.name.value_or("stand-in");
    } else if (!key && variable) {
      std::cerr << "Set " << *variable << " to call " << args[0] << ".\n";
      return 2;
    }
    // The same call serves every provider the library has an invoker for:
    // the model id picks the class, the credential goes to its client.
    // Bedrock signs with a key pair its client reads from the environment, so
    // it is given no credential here.
    const bool signs_itself = model_id.provider == schema::ModelProvider::kBedrock;
    auto invoker =
        lm_invoker::build_lm_invoker(model_text, key && !signs_itself ? Json(*key) : Json());
    invoker->set_tools(std::vector<schema::LMTool>{clock_tool()});
    return morv_core::run_sync([&] { return run(invoker, args[1], stream); });
  } catch (const std::exception& error) {
    example::print_failure(error);
    return 1;
  }
}
