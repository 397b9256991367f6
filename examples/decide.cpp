// Asks a decision model three typed questions about one support ticket (a
// yes/no question, a choice between teams and a score of severity) and
// prints each answer with its probabilities, the token usage and the time.
//
//   example_decide [model-id]     (default "zududore/jev-latest")
//   example_decide openrouter/zududore/jev-1.13
//
// The key comes from the provider's own variable (ZUDUDORE_API_KEY,
// OPENROUTER_API_KEY, OPENAI_API_KEY). A "zududore/" id with no
// ZUDUDORE_API_KEY runs against a local stand-in
// (examples/support/decision_stand_in.hpp), and the first line says so. A
// failed call prints the error and, below it, its cause.
#include <boost/asio/awaitable.hpp>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "examples/support/decision_stand_in.hpp"
#include "examples/support/failure.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_inference/dm_invoker.hpp"

namespace schema = morv_inference::schema;
using morv_core::Json;
using schema::DMQuestion;
using schema::DMValue;

namespace {

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

// The variable that holds a decision provider's key, as its invoker reads it;
// none for a provider without a decision invoker, which the builder refuses
// by name.
std::optional<std::string> key_variable(schema::ModelProvider provider) {
  namespace dm = morv_inference::dm_invoker;
  switch (provider) {
    case schema::ModelProvider::kZuduDore:
      return std::string(dm::ZUDUDORE_API_KEY_ENV_VAR);
    case schema::ModelProvider::kOpenRouter:
      return std::string(dm::OPENROUTER_API_KEY_ENV_VAR);
    case schema::ModelProvider::kOpenAI:
      return "OPENAI_API_KEY";
    default:
      return std::nullopt;
  }
}

// The state may be text, an attachment, or a mapping or list of such values.
DMValue ticket() {
  return DMValue::Mapping{
      {"ticket", "Refund still missing after 3 weeks, I will dispute the charge with my bank."},
      {"plan", "pro"}};
}

// Questions keep the order given; the answers come back under the same names.
schema::DMQuestions questions() {
  return {
      {"churn_risk", DMQuestion::noul("Is the customer about to leave?",
                                      DMValue::Mapping{{"true", "Threatens to cancel or dispute"},
                                                       {"false", "No sign of leaving"}})},
      {"department", DMQuestion::choice("Which team should handle this?",
                                        DMValue::Mapping{{"billing", "Payments and refunds"},
                                                         {"support", nullptr}})},
      {"severity", DMQuestion::score("How severe is the issue?",
                                     DMValue::Sequence{"Cosmetic", "Workaround exists",
                                                       "Blocking; no workaround"})}};
}

void print_answer(const std::string& name, const schema::DMAnswer& answer) {
  std::cout << name << " (" << schema::answer_type(answer) << "): ";
  if (const auto* noul = std::get_if<schema::NoulAnswer>(&answer)) {
    std::cout << "yes with probability " << noul->noul;
  } else if (const auto* choice = std::get_if<schema::ChoiceAnswer>(&answer)) {
    std::cout << choice->choice << "  [";
    for (const auto& [label, probability] : choice->probabilities)
      std::cout << " " << label << "=" << probability;
    std::cout << " ]";
  } else if (const auto* score = std::get_if<schema::ScoreAnswer>(&answer)) {
    std::cout << score->score << " on a scale of";
    for (const auto& [level, meaning] : score->legend)
      std::cout << " " << level << "=" << meaning.to_json().dump();
  } else {
    std::cout << "the model declined to answer";
  }
  std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string model_text = argc > 1 ? argv[1] : "zududore/jev-latest";
  try {
    const auto model_id = schema::ModelId::from_string(model_text);
    const std::optional<std::string> variable = key_variable(model_id.provider);
    std::optional<std::string> key = variable ? environment(*variable) : std::nullopt;
    std::unique_ptr<example::DecisionStandIn> stand_in;
    morv_core::Kwargs options;
    if (!key && model_id.provider == schema::ModelProvider::kZuduDore) {
      stand_in = std::make_unique<example::DecisionStandIn>();
      std::cout << "No ZUDUDORE_API_KEY set: running against a local stand-in at "
                << stand_in->root() << " (made-up answers, not a real model).\n";
      key = "stand-in";
      options.set("model_kwargs", Json{{"base_url", stand_in->root()}});
    } else if (!key && variable) {
      std::cerr << "Set " << *variable << " to call " << model_text << ".\n";
      return 2;
    }
    auto invoker = morv_inference::dm_invoker::build_dm_invoker(model_text,
                                                                key ? Json(*key) : Json(), options);
    const schema::DMOutput output =
        morv_core::run_sync([&]() -> boost::asio::awaitable<schema::DMOutput> {
          co_return co_await invoker->invoke(ticket(), questions());
        });
    for (const auto& [name, answer] : output.answers)
      print_answer(name, answer);
    if (output.token_usage) {
      std::cout << "tokens: " << output.token_usage->input_tokens << " in, "
                << output.token_usage->output_tokens << " out\n";
    }
    std::cout << "duration: " << output.duration.value_or(0.0) << " s\n";
    morv_core::run_sync([&] { return invoker->release_resources(); });
    return 0;
  } catch (const std::exception& error) {
    example::print_failure(error);
    return 1;
  }
}
