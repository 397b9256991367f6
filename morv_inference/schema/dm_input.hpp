// The request side of a decision-model call: the content a decision model
// reads, the typed questions it answers and the validated request.
//
//   DMQuestions questions = {
//       {"refund", DMQuestion::noul("Should we approve the refund?")},
//       {"team", DMQuestion::choice("Which team?", DMValue::Mapping{{"billing", nullptr}})},
//       {"urgency", DMQuestion::score("How urgent?", DMValue::Sequence{"Low", "High"})}};
//   DMInput input = DMInput::create("The customer wants a refund.", questions);
//
// The records are strict: nothing is converted from one kind to another (a
// number is not text, a boolean not a number), a JSON form may hold no member
// the record does not declare, and a question's criteria must fit its kind.
// Only a question's `type` also takes its text value ("noul", "choice",
// "score"). Every refusal is a `ValidationError` (a `morv_core::ValueError`)
// naming the record and field, or carrying the criteria rule's own message.
//
// Mappings keep their insertion order: providers receive the questions, and a
// choice question's labels, in the order given. A question name given twice
// keeps its first place and takes the later question, as a mapping would.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema {

// Decision-model content: a text, an attachment, a mapping or a sequence (see
// `DMValue::is_dm_content`); null, booleans and numbers only inside those.
using DMContent = DMValue;

// A typed decision model question with convenience constructors.
struct DMQuestion {
  DMQuestionType type = DMQuestionType::kNoul;
  DMContent instructions;
  // Null for none; a mapping from label to content or null; or a sequence of
  // content.
  DMValue criteria;

  static DMQuestion create(DMQuestionType type, DMContent instructions, DMValue criteria = {});
  // `type` as its text value; any other text is refused.
  static DMQuestion create(std::string_view type, DMContent instructions, DMValue criteria = {});
  static DMQuestion noul(DMContent instructions, DMValue criteria = {});
  static DMQuestion choice(DMContent instructions, DMValue criteria);
  static DMQuestion score(DMContent instructions, DMValue criteria);
  // {"type", "instructions", "criteria"}; "criteria" may be left out.
  static DMQuestion from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;

  // The criteria rule, run by every factory after the field checks: noul
  // criteria are keyed "true"/"false" only, choice criteria a non-empty
  // mapping, score criteria a non-empty sequence.
  const DMQuestion& validate_criteria() const;
};

using DMQuestions = std::vector<std::pair<std::string, DMQuestion>>;

// A validated decision model request and its invocation configuration.
struct DMInput {
  DMContent state;
  DMQuestions questions;
  // Objects when present.
  std::optional<morv_core::Json> hyperparameters;
  std::optional<morv_core::Json> trace_attributes;

  static DMInput create(DMContent state, DMQuestions questions,
                        std::optional<morv_core::Json> hyperparameters = std::nullopt,
                        std::optional<morv_core::Json> trace_attributes = std::nullopt);
  static DMInput from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
};

// The question stored under `name`, or nullptr.
const DMQuestion* find_question(const DMQuestions& questions, std::string_view name);

}  // namespace morv_inference::schema
