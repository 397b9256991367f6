/*
 * Translates a state and its questions into the JSON of an OpenAI decisions request, and the
 * response's JSON back into typed answers and token usage. On the way out, `format_state` and
 * `format_question` build the parts that `request_params` joins with the model and the
 * hyperparameters. On the way back, `process_answers` hands each entry to `process_answer`, which
 * rewrites it in the library's own JSON form and lets the answer type's `from_json` read it. One
 * unreadable answer fails the whole response with an exception, so no partial result comes back.
 */
#include "morv_inference/dm_invoker/internal/openai_decisions.hpp"

#include <variant>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/dm_invoker/wire/openai.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::dm_invoker::internal::openai_decisions {

using morv_core::Json;
using schema::DMValue;
using wire::openai::InputType;
using wire::openai::Key;
using wire::openai::OutputType;

namespace {

constexpr std::string_view kStateMessage =
    "State must be a string, an attachment, or a non-empty sequence of strings and attachments.";

using morv_inference::internal::key;

// The member `name` of an object; KeyError naming it when absent.
const Json& required(const Json& object, std::string_view name) {
  // The type is tested first because `find` on a value that is not an object also returns `end()`,
  // which would be reported as a missing key. A member that is present but null is returned, not
  // refused.
  if (!object.is_object()) {
    throw morv_core::TypeError("expected a mapping, got " + std::string(object.type_name()));
  }
  const auto found = object.find(name);
  if (found == object.end()) {
    throw morv_core::KeyError(morv_core::py_repr_str(name));
  }
  return *found;
}

Json optional_member(const Json& object, std::string_view name) {
  const auto found = object.find(name);
  return found == object.end() ? Json() : *found;
}

// An absent list reads as empty; a present one must be a list of mappings.
const Json& entries_of(const Json& answer) {
  // Allocated once and never freed, so the returned reference stays valid for the whole run,
  // static destruction included.
  static const Json* const empty = new Json(Json::array());
  const auto found = answer.find(Key::PROBABILITIES);
  if (found == answer.end()) {
    return *empty;
  }
  // A null list is refused here; only a missing one counts as empty.
  if (!found->is_array()) {
    throw morv_core::TypeError("'probabilities' must be a list, got " +
                               std::string(found->type_name()));
  }
  return *found;
}

Json noul_question(const std::string& name, const std::string& instructions,
                   const schema::DMQuestion& question) {
  if (!question.criteria.is_null()) {
    throw morv_core::ValueError("Noul questions do not support criteria.");
  }
  return Json{{key(Key::NAME), name},
              {key(Key::TYPE), key(OutputType::PREDICATE)},
              {key(Key::INSTRUCTIONS), instructions}};
}

Json choice_question(const std::string& name, const std::string& instructions,
                     const schema::DMQuestion& question) {
  Json choices = Json::array();
  const auto* mapping = std::get_if<DMValue::Mapping>(&question.criteria.value());
  for (const auto& [label, description] : mapping ? *mapping : DMValue::Mapping{}) {
    Json choice{{key(Key::VALUE), label}};
    // A null description is left out of the entry: {"approve": "Pay it", "deny": null} gives two
    // choices, of which only the first has a description.
    if (const auto* text = std::get_if<std::string>(&description.value())) {
      choice[key(Key::DESCRIPTION)] = *text;
    } else if (!description.is_null()) {
      throw morv_core::ValueError("Choice descriptions must be strings.");
    }
    choices.push_back(std::move(choice));
  }
  return Json{{key(Key::NAME), name},
              {key(Key::TYPE), key(OutputType::CHOICE)},
              {key(Key::INSTRUCTIONS), instructions},
              {key(Key::CHOICES), std::move(choices)}};
}

Json score_question(const std::string& name, const std::string& instructions,
                    const schema::DMQuestion& question) {
  Json levels = Json::array();
  const auto* sequence = std::get_if<DMValue::Sequence>(&question.criteria.value());
  for (const DMValue& criterion : sequence ? *sequence : DMValue::Sequence{}) {
    const auto* text = std::get_if<std::string>(&criterion.value());
    if (text == nullptr) {
      throw morv_core::ValueError("Score criteria must be strings.");
    }
    levels.push_back(Json{{key(Key::LABEL), *text}});
  }
  return Json{{key(Key::NAME), name},
              {key(Key::TYPE), key(OutputType::SCORE)},
              {key(Key::INSTRUCTIONS), instructions},
              {key(Key::LEVELS), std::move(levels)}};
}

Json choice_answer(const Json& answer) {
  Json probabilities = Json::object();
  for (const Json& entry : entries_of(answer)) {
    const Json& value = required(entry, Key::VALUE);
    const Json& probability = required(entry, Key::PROBABILITY);
    // The value becomes an object key, which must be text, so a number is refused here with a
    // validation error. When two entries share a value, the later probability wins.
    if (!value.is_string()) {
      throw schema::ValidationError("ChoiceAnswer", "probabilities",
                                    "input should be a mapping with text keys");
    }
    probabilities[value.get<std::string>()] = probability;
  }
  return Json{{"type", "choice"},
              {"choice", required(answer, Key::CHOICE)},
              {"confidence", optional_member(answer, Key::CONFIDENCE)},
              {"probabilities", std::move(probabilities)}};
}

Json score_answer(const Json& answer) {
  Json probabilities = Json::array();
  for (const Json& entry : entries_of(answer)) {
    // Pairs instead of an object, because a level's value need not be text. An entry with value 2,
    // label "good" and probability 0.7 gives the pair [2, 0.7] here and [2, "good"] in the legend.
    probabilities.push_back(
        Json::array({required(entry, Key::VALUE), required(entry, Key::PROBABILITY)}));
  }
  Json legend = Json::array();
  for (const Json& entry : entries_of(answer)) {
    // The label is required in every entry, so one without it fails the whole answer even though
    // its probability was read.
    legend.push_back(Json::array({required(entry, Key::VALUE), required(entry, Key::LABEL)}));
  }
  return Json{{"type", "score"},
              {"score", required(answer, Key::SCORE)},
              {"confidence", optional_member(answer, Key::CONFIDENCE)},
              {"legend", std::move(legend)},
              {"probabilities", std::move(probabilities)}};
}

bool is_text(const Json& value, std::string_view text) {
  // The kind is tested first because `get_ref` throws on a value that is not a string.
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

std::string type_text(const Json& type) {
  if (type.is_null()) {
    return "None";
  }
  return type.is_string() ? type.get<std::string>() : type.dump();
}

std::optional<std::int64_t> count(const Json& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) {
    return std::nullopt;
  }
  // A float such as 12.0 is refused, not rounded; only an absent or null count may be unknown.
  if (!found->is_number_integer()) {
    throw schema::ValidationError("TokenUsage", name, "input should be a valid integer");
  }
  return found->get<std::int64_t>();
}

Json details(const Json& usage, std::string_view name) {
  const auto found = usage.find(name);
  // `empty` holds for {} and [] alike, so an empty list passes as no details while a filled one
  // reaches the error below.
  if (found == usage.end() || found->is_null() || found->empty()) {
    return Json::object();
  }
  if (!found->is_object()) {
    throw morv_core::TypeError(morv_core::py_repr_str(name) + " must be a mapping");
  }
  return *found;
}

}  // namespace

Json format_state(const schema::DMContent& state) {
  // Declared out here because `items` may point at it until the loop below ends.
  DMValue::Sequence single;
  const DMValue::Sequence* items = std::get_if<DMValue::Sequence>(&state.value());
  if (std::holds_alternative<std::string>(state.value()) ||
      std::holds_alternative<schema::AttachmentPtr>(state.value())) {
    single.push_back(state);
    items = &single;
  }
  if (items == nullptr || items->empty()) {
    throw morv_core::ValueError(std::string(kStateMessage));
  }
  Json content = Json::array();
  for (const DMValue& item : *items) {
    if (const auto* text = std::get_if<std::string>(&item.value())) {
      content.push_back(format_text(*text));
    } else if (const auto* attachment = std::get_if<schema::AttachmentPtr>(&item.value())) {
      content.push_back(format_attachment(**attachment));
    } else {
      // A sequence inside the sequence ends here, as nesting is not flattened.
      throw morv_core::ValueError(std::string(kStateMessage));
    }
  }
  // The whole state becomes one user message: the text "Hi" gives a list of one message whose
  // content is a single text part.
  return Json::array(
      {Json{{key(Key::ROLE), key(InputType::USER)}, {key(Key::CONTENT), std::move(content)}}});
}

Json format_text(const std::string& content) {
  return Json{{key(Key::TYPE), key(InputType::TEXT)}, {key(Key::TEXT), content}};
}

Json format_attachment(const schema::attachment::Attachment& content) {
  // Without a slash `find` returns `npos`, and `substr` then keeps the whole string: both
  // "image/png" and "image" give "image".
  const std::string major = content.mime_type.substr(0, content.mime_type.find('/'));
  if (major != "image") {
    throw morv_core::ValueError("OpenAIDMInvoker only supports image attachments, got " +
                                morv_core::py_repr_str(content.mime_type) + ".");
  }
  Json part = Json::object();
  if (const Json* options = content.provider_options(schema::ModelProvider::kOpenAI);
      options && options->is_object()) {
    for (const auto& [name, value] : options->items()) {
      // Options may add members to the part but not replace its type or its image: {"detail":
      // "low", "type": "x"} adds only the detail.
      if (name != Key::TYPE && name != Key::IMAGE_URL) {
        part[name] = value;
      }
    }
  }
  part[key(Key::TYPE)] = key(InputType::IMAGE);
  part[key(Key::IMAGE_URL)] = content.to_data_url();
  return part;
}

Json format_question(const std::string& name, const schema::DMQuestion& question) {
  const auto* instructions = std::get_if<std::string>(&question.instructions.value());
  if (instructions == nullptr) {
    throw morv_core::ValueError("Question instructions must be a string.");
  }
  switch (question.type) {
    case schema::DMQuestionType::kNoul:
      return noul_question(name, *instructions, question);
    case schema::DMQuestionType::kChoice:
      return choice_question(name, *instructions, question);
    case schema::DMQuestionType::kScore:
      return score_question(name, *instructions, question);
  }
  // Reached only when the type holds none of the three values above, as each case returns or
  // throws.
  throw morv_core::ValueError("Unsupported question type: " +
                              std::string(morv_core::to_string(question.type)));
}

Json request_params(const std::string& model, Json input, Json questions,
                    const Json& hyperparameters) {
  Json params{{"model", model}, {"input", std::move(input)}, {"questions", std::move(questions)}};
  if (!hyperparameters.is_object()) {
    return params;
  }
  for (const auto& [name, value] : hyperparameters.items()) {
    // A collision raises an error, so hyperparameters cannot replace the model, the input or the
    // questions: {"temperature": 0} is added, {"model": "x"} throws.
    if (params.contains(name)) {
      throw morv_core::TypeError(
          "AsyncDecisions.create() got multiple values for keyword argument " +
          morv_core::py_repr_str(name));
    }
    params[name] = value;
  }
  return params;
}

schema::DMAnswers process_answers(const Json& response) {
  const Json& answers = required(response, Key::ANSWERS);
  if (!answers.is_array()) {
    throw morv_core::TypeError("'answers' must be a list, got " + std::string(answers.type_name()));
  }
  schema::DMAnswers processed;
  for (const Json& answer : answers) {
    if (!answer.is_object()) {
      throw morv_core::TypeError("an answer must be a mapping, got " +
                                 std::string(answer.type_name()));
    }
    const Json name = optional_member(answer, Key::NAME);
    if (!name.is_string()) {
      throw morv_core::ValueError("Answer does not contain a question name.");
    }
    schema::DMAnswer translated = process_answer(answer);
    bool replaced = false;
    for (auto& [held, current] : processed) {
      // A repeated name replaces the earlier answer but keeps its place: answers for a, b and a
      // again give a with the last answer, then b.
      if (held == name.get_ref<const std::string&>()) {
        current = std::move(translated);
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      processed.emplace_back(name.get<std::string>(), std::move(translated));
    }
  }
  return processed;
}

schema::DMAnswer process_answer(const Json& answer) {
  const Json type = optional_member(answer, Key::TYPE);
  // A refusal carries no fields over; the rest of the entry is not read.
  if (is_text(type, OutputType::REFUSAL)) {
    return schema::RefusalAnswer{};
  }
  if (is_text(type, OutputType::PREDICATE)) {
    // The noul value is the predicate's probability, matching `noul_question`, which sends such a
    // question as a predicate.
    return schema::NoulAnswer::from_json(
        Json{{"type", "noul"}, {"noul", required(answer, Key::PROBABILITY)}});
  }
  if (is_text(type, OutputType::CHOICE)) {
    return schema::ChoiceAnswer::from_json(choice_answer(answer));
  }
  if (is_text(type, OutputType::SCORE)) {
    return schema::ScoreAnswer::from_json(score_answer(answer));
  }
  throw morv_core::ValueError("The answer has an unknown type: " + type_text(type));
}

std::optional<schema::TokenUsage> process_usage(const Json& response) {
  const Json usage = optional_member(response, Key::USAGE);
  if (usage.is_null()) {
    return std::nullopt;
  }
  if (!usage.is_object()) {
    throw morv_core::TypeError("'usage' must be a mapping, got " + std::string(usage.type_name()));
  }
  const Json input_details = details(usage, Key::INPUT_TOKENS_DETAILS);
  const Json output_details = details(usage, Key::OUTPUT_TOKENS_DETAILS);
  // All five arguments have the same type, so swapping two would still compile and misreport the
  // tokens. Usage with 100 input tokens and no details passes 100 and no value for the cached,
  // cache-write and reasoning counts.
  return schema::TokenUsage::from_token_details(
      count(usage, Key::INPUT_TOKENS), count(usage, Key::OUTPUT_TOKENS),
      count(input_details, Key::CACHED_TOKENS), count(input_details, Key::CACHE_WRITE_TOKENS),
      count(output_details, Key::REASONING_TOKENS));
}

}  // namespace morv_inference::dm_invoker::internal::openai_decisions
