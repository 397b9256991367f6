/*
 * Builds and checks decision-model requests, from C++ values or from JSON. Both routes meet in the
 * create functions: from_json checks the outer shape, converts the members and hands them on, so
 * the content rules are written once. For a question, the form of each field is checked first and
 * then validate_criteria applies the rule that ties criteria to the question type. Questions sit
 * in a vector of pairs to keep their order, so uniqueness of names is upheld by put_question
 * rather than by the container.
 */
#include "morv_inference/schema/dm_input.hpp"

#include <variant>

#include "morv_core/string_enum.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {

constexpr std::string_view kQuestion = "DMQuestion";
constexpr std::string_view kInput = "DMInput";
constexpr std::string_view kNotContent =
    "input should be a string, an attachment, a mapping or a sequence";

void require_content(const DMValue& value, std::string_view record, std::string_view field) {
  if (!value.is_dm_content()) {
    throw ValidationError(record, field, kNotContent);
  }
}

// Criteria are none, a mapping whose values are content or null, or a
// sequence of content.
void check_criteria_field(const DMValue& criteria) {
  if (criteria.is_null()) {
    return;
  }
  if (const auto* mapping = std::get_if<DMValue::Mapping>(&criteria.value())) {
    for (const auto& [label, description] : *mapping) {
      // A label may stand without a description, so null passes here; in a sequence the item
      // itself is the criterion, and null is refused.
      if (!description.is_null() && !description.is_dm_content()) {
        throw ValidationError(kQuestion, "criteria." + label,
                              std::string(kNotContent) + " or None");
      }
    }
    return;
  }
  if (const auto* sequence = std::get_if<DMValue::Sequence>(&criteria.value())) {
    for (std::size_t i = 0; i < sequence->size(); ++i) {
      require_content((*sequence)[i], kQuestion, "criteria." + std::to_string(i));
    }
    return;
  }
  // Reached by values that are neither null nor a container, for instance a plain text or a
  // number.
  throw ValidationError(kQuestion, "criteria", "input should be a mapping, a sequence or None");
}

// Gives nullptr for any other kind. The pointer refers into the value and is good as long as that
// value is neither changed nor destroyed.
const DMValue::Mapping* as_mapping(const DMValue& value) {
  return std::get_if<DMValue::Mapping>(&value.value());
}

const DMValue::Sequence* as_sequence(const DMValue& value) {
  return std::get_if<DMValue::Sequence>(&value.value());
}

std::optional<Json> optional_object(const Json& data, std::string_view field) {
  const auto found = data.find(field);
  // A missing member and an explicit null mean the same: not given.
  if (found == data.end() || found->is_null()) {
    return std::nullopt;
  }
  if (!found->is_object()) {
    throw ValidationError(kInput, field, "input should be a valid dictionary or None");
  }
  return *found;
}

// Repeats the object rule for callers that use DMInput::create directly and so bypass
// optional_object. A JSON null inside the optional is let through; create drops it afterwards.
void require_object_or_none(const std::optional<Json>& value, std::string_view field) {
  if (value && !value->is_null() && !value->is_object()) {
    throw ValidationError(kInput, field, "input should be a valid dictionary or None");
  }
}

// A later entry of a name already present takes its place.
void put_question(DMQuestions& questions, std::string name, DMQuestion question) {
  // A linear search, since the vector has no index. Given a, b and a again, the result is a with
  // the last question, then b.
  for (auto& [existing, held] : questions) {
    if (existing == name) {
      held = std::move(question);
      return;
    }
  }
  questions.emplace_back(std::move(name), std::move(question));
}

}  // namespace

DMQuestion DMQuestion::create(DMQuestionType type, DMContent instructions, DMValue criteria) {
  require_content(instructions, kQuestion, "instructions");
  check_criteria_field(criteria);
  // The criteria rule reads type and criteria together, so it runs on the assembled question. An
  // exception from it leaves the caller without a question.
  DMQuestion question{type, std::move(instructions), std::move(criteria)};
  question.validate_criteria();
  return question;
}

DMQuestion DMQuestion::create(std::string_view type, DMContent instructions, DMValue criteria) {
  // Turns the text into an enum member and then joins the other overload, so both ways in apply
  // the same checks.
  const auto member = morv_core::try_parse_enum<DMQuestionType>(type);
  if (!member) {
    throw ValidationError(kQuestion, "type", "input should be 'noul', 'choice' or 'score'");
  }
  return create(*member, std::move(instructions), std::move(criteria));
}

DMQuestion DMQuestion::noul(DMContent instructions, DMValue criteria) {
  return create(DMQuestionType::kNoul, std::move(instructions), std::move(criteria));
}

DMQuestion DMQuestion::choice(DMContent instructions, DMValue criteria) {
  return create(DMQuestionType::kChoice, std::move(instructions), std::move(criteria));
}

DMQuestion DMQuestion::score(DMContent instructions, DMValue criteria) {
  return create(DMQuestionType::kScore, std::move(instructions), std::move(criteria));
}

const DMQuestion& DMQuestion::validate_criteria() const {
  switch (type) {
    case DMQuestionType::kNoul:
      if (!criteria.is_null()) {
        const DMValue::Mapping* mapping = as_mapping(criteria);
        // Starts false for a non-mapping, so a sequence is refused with the same message as a
        // wrong key. An empty mapping passes, and so does one holding just "true" or just "false".
        bool keys_valid = mapping != nullptr;
        // Without a mapping the loop runs over an empty temporary, which the range-for keeps alive
        // until it ends.
        for (const auto& [key, description] : mapping ? *mapping : DMValue::Mapping{}) {
          keys_valid = keys_valid && (key == "true" || key == "false");
        }
        if (!keys_valid) {
          throw ValidationError(kQuestion, "Noul criteria keys must be `true` or `false`.");
        }
      }
      break;
    case DMQuestionType::kChoice: {
      const DMValue::Mapping* mapping = as_mapping(criteria);
      // Null criteria also end here, because as_mapping gives nullptr for them. Leaving criteria
      // out of a choice question is therefore an error.
      if (mapping == nullptr || mapping->empty()) {
        throw ValidationError(kQuestion, "Choice questions must have at least one criterion.");
      }
      break;
    }
    case DMQuestionType::kScore: {
      const DMValue::Sequence* sequence = as_sequence(criteria);
      // A mapping is refused even when it has entries: score criteria have to be a sequence.
      if (sequence == nullptr || sequence->empty()) {
        throw ValidationError(kQuestion, "Score questions must have at least one criterion.");
      }
      break;
    }
  }
  return *this;
}

DMQuestion DMQuestion::from_json(const Json& data) {
  if (!data.is_object()) {
    throw ValidationError(kQuestion, "input should be a valid dictionary");
  }
  reject_extra_keys(data, kQuestion, {"type", "instructions", "criteria"});
  const auto type = data.find("type");
  // A missing type and one that is not text share a message. Text that names no question type gets
  // the same wording from create.
  if (type == data.end() || !type->is_string()) {
    throw ValidationError(kQuestion, "type", "input should be 'noul', 'choice' or 'score'");
  }
  const auto instructions = data.find("instructions");
  if (instructions == data.end()) {
    throw ValidationError(kQuestion, "instructions", "field required");
  }
  const auto criteria = data.find("criteria");
  return create(type->get_ref<const std::string&>(), DMValue::from_json(*instructions),
                criteria == data.end() ? DMValue() : DMValue::from_json(*criteria));
}

Json DMQuestion::to_json() const {
  Json dump = Json::object();
  dump["type"] = std::string(morv_core::to_string(type));
  dump["instructions"] = instructions.to_json();
  dump["criteria"] = criteria.to_json();
  return dump;
}

// Questions are expected to come from the DMQuestion factories; validate_criteria is not run again
// here.
DMInput DMInput::create(DMContent state, DMQuestions questions, std::optional<Json> hyperparameters,
                        std::optional<Json> trace_attributes) {
  require_content(state, kInput, "state");
  require_object_or_none(hyperparameters, "hyperparameters");
  require_object_or_none(trace_attributes, "trace_attributes");
  DMInput input;
  input.state = std::move(state);
  // The loop moves out of the by-value parameter, and put_question merges repeated names on the
  // way in.
  for (auto& [name, question] : questions) {
    put_question(input.questions, std::move(name), std::move(question));
  }
  // A JSON null is treated as absent, so a filled optional in the result holds an object.
  if (hyperparameters && !hyperparameters->is_null()) {
    input.hyperparameters = std::move(hyperparameters);
  }
  if (trace_attributes && !trace_attributes->is_null()) {
    input.trace_attributes = std::move(trace_attributes);
  }
  return input;
}

DMInput DMInput::from_json(const Json& data) {
  if (!data.is_object()) {
    throw ValidationError(kInput, "input should be a valid dictionary");
  }
  reject_extra_keys(data, kInput, {"state", "questions", "hyperparameters", "trace_attributes"});
  const auto state = data.find("state");
  if (state == data.end()) {
    throw ValidationError(kInput, "state", "field required");
  }
  const auto questions = data.find("questions");
  // An empty object is accepted and gives a request without questions; a missing or null member is
  // not.
  if (questions == data.end() || !questions->is_object()) {
    throw ValidationError(kInput, "questions", "input should be a valid dictionary");
  }
  DMQuestions parsed;
  for (const auto& [name, question] : questions->items()) {
    parsed.emplace_back(name, DMQuestion::from_json(question));
  }
  return create(DMValue::from_json(*state), std::move(parsed),
                optional_object(data, "hyperparameters"),
                optional_object(data, "trace_attributes"));
}

Json DMInput::to_json() const {
  Json dump = Json::object();
  dump["state"] = state.to_json();
  Json named = Json::object();
  for (const auto& [name, question] : questions) {
    // Names are unique after create, so no assignment here overwrites an earlier question.
    named[name] = question.to_json();
  }
  dump["questions"] = std::move(named);
  // An absent value is written as null, which optional_object reads back as absent.
  dump["hyperparameters"] = hyperparameters.value_or(Json());
  dump["trace_attributes"] = trace_attributes.value_or(Json());
  return dump;
}

// The pointer refers into the vector, so adding or removing questions can leave it dangling.
const DMQuestion* find_question(const DMQuestions& questions, std::string_view name) {
  for (const auto& [held, question] : questions) {
    if (held == name) {
      return &question;
    }
  }
  return nullptr;
}

}  // namespace morv_inference::schema
