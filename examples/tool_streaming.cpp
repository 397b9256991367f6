// A model that may call a tool, with its answer printed as it streams in.
//
//   OPENAI_API_KEY=sk-... example_tool_streaming [model-id]   (default openai/gpt-5-nano)
//
// Passing an event emitter turns streaming on; a `max_calls` above 1 lets the
// invoker run the tools the model asks for and call it again with the
// results. Errors arrive as exceptions of the library's family: `what()` is
// the fixed text an end user may see, `debug_info()` the provider's own words.
#include <boost/asio/awaitable.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "morv_core/base_error.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"

using morv_core::Json;
namespace schema = morv_inference::schema;

// Writes each piece of the answer the moment it arrives.
class PrintText final : public morv_core::SyncEventHandler {
 public:
  void handle_sync(const morv_core::Event& event) override {
    if (event.type == "response" && event.value.is_string())
      std::cout << event.value.get<std::string>() << std::flush;
  }
};

int main(int argc, char** argv) {
  try {
    auto invoker = morv_inference::lm_invoker::build_lm_invoker(
        argc > 1 ? argv[1] : "openai/gpt-5-nano");  // key from OPENAI_API_KEY

    morv_core::Tool weather("get_weather", std::string("Today's weather in a city."),
                            Json{{"type", "object"},
                                 {"properties", {{"city", {{"type", "string"}}}}},
                                 {"required", {"city"}}},
                            [](const Json& args) -> boost::asio::awaitable<Json> {
                              co_return "Sunny, 21 C in " + args.value("city", std::string("town"));
                            });
    invoker->set_tools(std::vector<schema::LMTool>{weather});

    const morv_core::EventEmitter emitter({std::make_shared<PrintText>()});
    auto output = morv_core::run_sync([&]() -> boost::asio::awaitable<schema::LMOutput> {
      // Named, not braced inside the co_await (see invoke_options.hpp).
      morv_inference::lm_invoker::InvokeOptions options{.event_emitter = emitter, .max_calls = 3};
      co_return co_await invoker->invoke(std::string("What's the weather in Paris?"),
                                         std::move(options));
    });
    std::cout << "\n";
    if (output.token_usage)
      std::cout << "tokens: " << output.token_usage->to_json().dump() << "\n";
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    // The cause is for the developer running this, not for end users.
    if (const auto* detailed = dynamic_cast<const morv_core::BaseError*>(&error);
        detailed != nullptr && !detailed->debug_info().empty()) {
      std::cerr << "cause: " << detailed->debug_info().entries().dump() << "\n";
    }
    return 1;
  }
}
