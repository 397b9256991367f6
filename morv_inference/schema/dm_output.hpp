// What a decision-model call returns: one typed answer per answered question,
// token usage, duration and response metadata.
//
//   DMOutput output = co_await invoker->invoke(state, questions);
//   if (const auto* team = std::get_if<ChoiceAnswer>(output.answer("team"))) {
//     use(team->choice, team->probabilities);
//   }
//
// Answers are told apart by their "type" ("noul", "choice", "score",
// "refusal"). The records are strict: a probability is a number from 0 to 1
// (an integer is taken as a float; a boolean or a numeric text is refused), a
// score's `legend` and `probabilities` are keyed by integers, and a JSON form
// may hold no member its record does not declare. JSON objects key by text,
// so the JSON form of an integer-keyed mapping is a list of [key, value]
// pairs; a text key, digits included, is refused. A key given twice keeps its
// first place and takes the later value. Every refusal is a `ValidationError`
// (a `morv_core::ValueError`) naming the record and field.
//
// Nothing checks that probabilities sum to 1 or that a choice is one of the
// labels; `answers` may be empty. `duration` set after construction is not
// checked again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/token_usage.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema {

// A binary decision model answer represented as a probability.
struct NoulAnswer {
  static constexpr std::string_view TYPE = "noul";
  double noul = 0.0;

  static NoulAnswer create(double noul);
  static NoulAnswer from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
};

// A labelled-choice decision model answer.
struct ChoiceAnswer {
  static constexpr std::string_view TYPE = "choice";
  std::string choice;
  std::optional<double> confidence;
  std::vector<std::pair<std::string, double>> probabilities;

  static ChoiceAnswer create(std::string choice, std::optional<double> confidence = std::nullopt,
                             std::vector<std::pair<std::string, double>> probabilities = {});
  static ChoiceAnswer from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
};

// An ordered-score decision model answer.
struct ScoreAnswer {
  static constexpr std::string_view TYPE = "score";
  double score = 0.0;
  std::optional<double> confidence;
  std::vector<std::pair<std::int64_t, DMValue>> legend;
  std::vector<std::pair<std::int64_t, double>> probabilities;

  static ScoreAnswer create(double score, std::optional<double> confidence = std::nullopt,
                            std::vector<std::pair<std::int64_t, DMValue>> legend = {},
                            std::vector<std::pair<std::int64_t, double>> probabilities = {});
  static ScoreAnswer from_json(const morv_core::Json& data);
  // The mappings as JSON objects keyed by the integers' decimal text, as a
  // JSON printer writes them.
  morv_core::Json to_json() const;
};

// A decision model refusal for a named question.
struct RefusalAnswer {
  static constexpr std::string_view TYPE = "refusal";

  static RefusalAnswer from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
};

using DMAnswer = std::variant<NoulAnswer, ChoiceAnswer, ScoreAnswer, RefusalAnswer>;
using DMAnswers = std::vector<std::pair<std::string, DMAnswer>>;

// The record that `data`'s "type" selects, validated as that record.
DMAnswer dm_answer_from_json(const morv_core::Json& data);
morv_core::Json to_json(const DMAnswer& answer);
std::string_view answer_type(const DMAnswer& answer);

// Typed output returned by a decision model invocation.
struct DMOutput {
  DMAnswers answers;
  std::optional<TokenUsage> token_usage;
  std::optional<double> duration;
  // Non-sensitive provider response metadata; an object.
  morv_core::Json metadata = morv_core::Json::object();

  static DMOutput create(DMAnswers answers, std::optional<TokenUsage> token_usage = std::nullopt,
                         std::optional<double> duration = std::nullopt,
                         morv_core::Json metadata = morv_core::Json::object());
  static DMOutput from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;

  // The answer stored under `name`, or nullptr.
  const DMAnswer* answer(std::string_view name) const;
};

}  // namespace morv_inference::schema
