// Loads named language-model invokers and prompt builders from two CSV files,
// attaches a prompt builder to each invoker and asks every invoker the same
// question through its prompt, printing each answer under the invoker's name.
//
//   example_catalog ["<question>"] [<invokers.csv> <prompts.csv>]
//
// The files default to examples/catalog/. In invokers.csv a row names an
// invoker ("name"), its model id ("model_id", where "${VAR}" is read from the
// environment), its credential ("credentials": "env:VAR" reads a variable,
// "raw:..." is the value itself), its options as a JSON object ("config") and
// the prompt builder it takes ("prompt_builder_name"; a row that names none
// takes the default, "general"). In prompts.csv a row names a prompt builder
// ("name"), its two templates ("system", "user") and its further options as
// a JSON object ("kwargs", e.g. "key_defaults").
//
// The rows call OpenAI with OPENAI_API_KEY. Without it the example starts a
// local stand-in (examples/support/local_stand_in.hpp) that echoes each
// prompt, points the rows' "${EXAMPLE_OPENAI_ROOT}" at it, and says so on its
// first line. A failed load or call prints the error and, below it, its cause.
#include "morv_inference/catalog.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "examples/support/failure.hpp"
#include "examples/support/local_stand_in.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_inference/lm_invoker/operations/prompt_operations/prompt_operations.hpp"

namespace catalog = morv_inference::catalog;
using morv_core::Json;

namespace {

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

boost::asio::awaitable<std::string> ask(
    std::shared_ptr<catalog::LMInvokerCatalog::Component> invoker, std::string question) {
  const Json variables = {{"query", std::move(question)}};
  const auto output = co_await invoker->prompt().invoke(variables);
  co_return output.text();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string question = argc > 1 ? argv[1] : "What is a catalog for?";
  const std::string folder = MORV_EXAMPLES_DIR "/catalog/";
  const std::string invokers_csv = argc > 3 ? argv[2] : folder + "invokers.csv";
  const std::string prompts_csv = argc > 3 ? argv[3] : folder + "prompts.csv";
  std::unique_ptr<example::LocalStandIn> stand_in;
  if (!is_set("OPENAI_API_KEY")) {
    stand_in = std::make_unique<example::LocalStandIn>();
    std::cout << "No OPENAI_API_KEY set: running against a local stand-in at "
              << stand_in->base_url() << " (it echoes the prompt, not a real model).\n";
    ::setenv("OPENAI_API_KEY", "stand-in", 1);
    ::setenv("EXAMPLE_OPENAI_ROOT", (stand_in->base_url() + ":").c_str(), 1);
  } else if (!is_set("EXAMPLE_OPENAI_ROOT")) {
    ::setenv("EXAMPLE_OPENAI_ROOT", "", 1);
  }
  try {
    auto prompts = catalog::PromptBuilderCatalog::from_csv(prompts_csv);
    auto invokers = catalog::LMInvokerCatalog::from_csv(invokers_csv);
    invokers.apply_prompt_selection(prompts, Json{{"default_prompt_name", "general"}});
    for (const auto& [name, invoker] : invokers.components()) {
      const std::string answer = morv_core::run_sync([&] { return ask(invoker, question); });
      std::cout << name << " (" << invoker->_model_id().name.value_or("") << "): " << answer
                << "\n";
    }
    for (const auto& [name, invoker] : invokers.components())
      morv_core::run_sync([&] { return invoker->release_resources(); });
    return 0;
  } catch (const std::exception& error) {
    example::print_failure(error);
    return 1;
  }
}
