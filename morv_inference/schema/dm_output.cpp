/*
 * Turns a decision model's answers into checked records and writes them back as JSON. On the way
 * in, DMOutput::from_json passes each named answer to dm_answer_from_json, which picks the record
 * type by its "type" tag; that record's from_json then checks kinds and hands the values to its
 * create, where ranges are checked. Keyed collections are vectors of pairs, so order is kept and
 * put and without_repeats supply the uniqueness a map would give. Errors name the record and the
 * path of the offending value.
 */
#include "morv_inference/schema/dm_output.hpp"

#include <cmath>

#include "morv_core/json_depth.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {

constexpr std::string_view kNoul = "NoulAnswer";
constexpr std::string_view kChoice = "ChoiceAnswer";
constexpr std::string_view kScore = "ScoreAnswer";
constexpr std::string_view kRefusal = "RefusalAnswer";
constexpr std::string_view kOutput = "DMOutput";

// Both ends are allowed: 0 and 1 pass, 1.01 does not.
void require_probability(double value, std::string_view record, std::string_view field) {
  // NaN fails both comparisons, so it is refused too.
  if (!(value >= 0.0 && value <= 1.0)) {
    throw ValidationError(record, field, "input should be a probability between 0 and 1");
  }
}

// An absent value passes, which is what makes confidence optional in the answers that carry it.
void require_probability(const std::optional<double>& value, std::string_view record,
                         std::string_view field) {
  if (value) {
    require_probability(*value, record, field);
  }
}

// A JSON number (an integer taken as a float); booleans and texts are not.
double number_of(const Json& value, std::string_view record, std::string_view field) {
  if (!value.is_number()) {
    throw ValidationError(record, field, "input should be a valid number");
  }
  return value.get<double>();
}

// Absent and null both give nullopt. Just the kind is checked here; range checks follow in the
// create functions.
std::optional<double> optional_number_of(const Json& data, std::string_view record,
                                         std::string_view field) {
  const auto found = data.find(field);
  if (found == data.end() || found->is_null()) {
    return std::nullopt;
  }
  return number_of(*found, record, field);
}

// Tests presence alone: an explicit null counts as present and is refused later, when the caller
// checks its kind. The reference points into data and must not outlive it.
const Json& required_member(const Json& data, std::string_view record, std::string_view field) {
  const auto found = data.find(field);
  if (found == data.end()) {
    throw ValidationError(record, field, "field required");
  }
  return *found;
}

// Checks the object form and the tag; returns the object.
const Json& tagged_object(const Json& data, std::string_view record, std::string_view tag,
                          std::initializer_list<std::string_view> fields) {
  if (!data.is_object()) {
    throw ValidationError(record, std::string(record) + ": input should be a valid dictionary");
  }
  reject_extra_keys(data, record, fields);
  const auto type = data.find("type");
  // The tag may be left out, because a caller of a record's own from_json has already chosen the
  // type. A tag that is present has to match, so a "score" object cannot be read as a choice.
  if (type != data.end() && !(type->is_string() && type->get_ref<const std::string&>() == tag)) {
    throw ValidationError(record, "type", "input should be '" + std::string(tag) + "'");
  }
  return data;
}

// Replaces the value of a held key in place and otherwise appends, so a repeated key keeps its
// first position with its latest value. The search is linear, so filling a list takes quadratic
// time in its length.
template <class Key, class Value>
void put(std::vector<std::pair<Key, Value>>& entries, Key key, Value value) {
  for (auto& [held, current] : entries) {
    if (held == key) {
      current = std::move(value);
      return;
    }
  }
  entries.emplace_back(std::move(key), std::move(value));
}

// Rebuilds the list through put: (1, a), (2, b), (1, c) becomes (1, c), (2, b).
template <class Key, class Value>
std::vector<std::pair<Key, Value>> without_repeats(std::vector<std::pair<Key, Value>> entries) {
  std::vector<std::pair<Key, Value>> kept;
  kept.reserve(entries.size());
  for (auto& [key, value] : entries) {
    put(kept, std::move(key), std::move(value));
  }
  return kept;
}

// An integer-keyed mapping's JSON form: a list of [integer, value] pairs.
template <class Read>
auto integer_keyed(const Json& data, std::string_view field, Read read) {
  using Value = decltype(read(Json(), std::string()));
  std::vector<std::pair<std::int64_t, Value>> entries;
  const auto found = data.find(field);
  // A missing member gives an empty list, but an explicit null is refused below, since null is not
  // an array.
  if (found == data.end()) {
    return entries;
  }
  if (!found->is_array()) {
    throw ValidationError(kScore, field, "input should be a mapping with integer keys");
  }
  for (const Json& pair : *found) {
    if (!pair.is_array() || pair.size() != 2) {
      throw ValidationError(kScore, field, "input should be a mapping with integer keys");
    }
    // The key must be a JSON integer: [1, 0.25] is accepted, while ["1", 0.25] and [1.5, 0.25] are
    // refused.
    if (!pair[0].is_number_integer()) {
      throw ValidationError(kScore, std::string(field) + ".[key]",
                            "input should be a valid integer");
    }
    const auto key = pair[0].get<std::int64_t>();
    // The path handed to read includes the key, so a bad value under key 3 is reported as
    // "probabilities.3". A repeated key takes the later value.
    put(entries, key, read(pair[1], std::string(field) + "." + std::to_string(key)));
  }
  return entries;
}

// JSON object keys are text, so write converts the key; for a text label it just returns it.
template <class Value, class Write>
Json keyed_object(const std::vector<std::pair<Value, double>>& entries, Write write) {
  Json object = Json::object();
  for (const auto& [key, value] : entries) {
    object[write(key)] = value;
  }
  return object;
}

}  // namespace

NoulAnswer NoulAnswer::create(double noul) {
  require_probability(noul, kNoul, "noul");
  return NoulAnswer{noul};
}

NoulAnswer NoulAnswer::from_json(const Json& data) {
  tagged_object(data, kNoul, TYPE, {"type", "noul"});
  // Three checks run from the inside out: the member is present, it is a number, and create finds
  // it between 0 and 1.
  return create(number_of(required_member(data, kNoul, "noul"), kNoul, "noul"));
}

Json NoulAnswer::to_json() const {
  return Json{{"type", std::string(TYPE)}, {"noul", noul}};
}

ChoiceAnswer ChoiceAnswer::create(std::string choice, std::optional<double> confidence,
                                  std::vector<std::pair<std::string, double>> probabilities) {
  require_probability(confidence, kChoice, "confidence");
  // Runs before repeats are merged, so a value that a later entry would replace must be in range
  // too. Each probability stands alone: a sum of 1 is not required, and 0.9 with 0.4 passes.
  for (const auto& [label, probability] : probabilities) {
    require_probability(probability, kChoice, "probabilities." + label);
  }
  return ChoiceAnswer{std::move(choice), confidence, without_repeats(std::move(probabilities))};
}

ChoiceAnswer ChoiceAnswer::from_json(const Json& data) {
  tagged_object(data, kChoice, TYPE, {"type", "choice", "confidence", "probabilities"});
  const Json& choice = required_member(data, kChoice, "choice");
  if (!choice.is_string()) {
    throw ValidationError(kChoice, "choice", "input should be a valid string");
  }
  std::vector<std::pair<std::string, double>> probabilities;
  // Left out, the probabilities are empty; an explicit null is refused, unlike for confidence,
  // where null means absent.
  if (const auto found = data.find("probabilities"); found != data.end()) {
    if (!found->is_object()) {
      throw ValidationError(kChoice, "probabilities", "input should be a valid dictionary");
    }
    for (const auto& [label, probability] : found->items()) {
      probabilities.emplace_back(label, number_of(probability, kChoice, "probabilities." + label));
    }
  }
  return create(choice.get<std::string>(), optional_number_of(data, kChoice, "confidence"),
                std::move(probabilities));
}

Json ChoiceAnswer::to_json() const {
  Json dump{{"type", std::string(TYPE)}, {"choice", choice}};
  // The key is written even without a confidence, as null, so the dump has the same members either
  // way.
  dump["confidence"] = confidence ? Json(*confidence) : Json();
  dump["probabilities"] =
      keyed_object(probabilities, [](const std::string& label) { return label; });
  return dump;
}

ScoreAnswer ScoreAnswer::create(double score, std::optional<double> confidence,
                                std::vector<std::pair<std::int64_t, DMValue>> legend,
                                std::vector<std::pair<std::int64_t, double>> probabilities) {
  // A score has no fixed range, so negative and large values pass; NaN and the infinities are
  // refused.
  if (!std::isfinite(score)) {
    throw ValidationError(kScore, "score", "input should be a finite number");
  }
  require_probability(confidence, kScore, "confidence");
  for (const auto& [value, probability] : probabilities) {
    require_probability(probability, kScore, "probabilities." + std::to_string(value));
  }
  // Both lists are merged separately, and their keys are not compared: a legend may cover values
  // without a probability and the reverse.
  return ScoreAnswer{score, confidence, without_repeats(std::move(legend)),
                     without_repeats(std::move(probabilities))};
}

ScoreAnswer ScoreAnswer::from_json(const Json& data) {
  tagged_object(data, kScore, TYPE, {"type", "score", "confidence", "legend", "probabilities"});
  const double score = number_of(required_member(data, kScore, "score"), kScore, "score");
  // The path argument goes unused because DMValue::from_json takes the value alone; the parameter
  // is there because integer_keyed calls read with two arguments.
  auto legend = integer_keyed(data, "legend", [](const Json& value, const std::string&) {
    return DMValue::from_json(value);
  });
  auto probabilities = integer_keyed(
      data, "probabilities",
      [](const Json& value, const std::string& field) { return number_of(value, kScore, field); });
  return create(score, optional_number_of(data, kScore, "confidence"), std::move(legend),
                std::move(probabilities));
}

Json ScoreAnswer::to_json() const {
  Json dump{{"type", std::string(TYPE)}, {"score", score}};
  dump["confidence"] = confidence ? Json(*confidence) : Json();
  Json legend_dump = Json::object();
  for (const auto& [value, description] : legend) {
    // Integer keys become decimal text, such as "-1" or "3". They are unique after create, so no
    // entry overwrites another.
    legend_dump[std::to_string(value)] = description.to_json();
  }
  dump["legend"] = std::move(legend_dump);
  dump["probabilities"] =
      keyed_object(probabilities, [](std::int64_t value) { return std::to_string(value); });
  return dump;
}

RefusalAnswer RefusalAnswer::from_json(const Json& data) {
  // The tag is the whole content of a refusal, so any other member is refused as undeclared.
  tagged_object(data, kRefusal, TYPE, {"type"});
  return RefusalAnswer{};
}

Json RefusalAnswer::to_json() const {
  return Json{{"type", std::string(TYPE)}};
}

DMAnswer dm_answer_from_json(const Json& data) {
  // The object test and contains come first because indexing a const JSON value does not add a
  // missing key, so the key has to exist.
  const Json* type = data.is_object() && data.contains("type") ? &data["type"] : nullptr;
  const std::string tag = type && type->is_string() ? type->get<std::string>() : std::string();
  if (tag == NoulAnswer::TYPE) {
    return NoulAnswer::from_json(data);
  }
  if (tag == ChoiceAnswer::TYPE) {
    return ChoiceAnswer::from_json(data);
  }
  if (tag == ScoreAnswer::TYPE) {
    return ScoreAnswer::from_json(data);
  }
  if (tag == RefusalAnswer::TYPE) {
    return RefusalAnswer::from_json(data);
  }
  // Data that is not an object, a missing tag, a tag that is not text and an unknown tag all end
  // in this one error.
  throw ValidationError("DMAnswer", "type",
                        "input should be 'noul', 'choice', 'score' or 'refusal'");
}

Json to_json(const DMAnswer& answer) {
  // Works by a generic lambda, so a type added to DMAnswer needs a const to_json of its own to
  // compile.
  return std::visit([](const auto& held) { return held.to_json(); }, answer);
}

std::string_view answer_type(const DMAnswer& answer) {
  // held is deduced as a reference, and TYPE cannot be named through a reference type; decay_t
  // strips it first.
  return std::visit([](const auto& held) { return std::decay_t<decltype(held)>::TYPE; }, answer);
}

DMOutput DMOutput::create(DMAnswers answers, std::optional<TokenUsage> token_usage,
                          std::optional<double> duration, Json metadata) {
  // Written as a negated comparison so that NaN, which fails it, is refused along with negative
  // values.
  if (duration && !(*duration >= 0.0)) {
    throw ValidationError(kOutput, "duration", "input should be greater than or equal to 0");
  }
  if (!metadata.is_object()) {
    throw ValidationError(kOutput, "metadata", "input should be a valid dictionary");
  }
  // Runs the usage record's own check here, so that usage filled in directly by a C++ caller goes
  // through it as well.
  if (token_usage) {
    token_usage->validate_token_details();
  }
  // An answer name given twice keeps its first place and takes the later answer.
  return DMOutput{without_repeats(std::move(answers)), std::move(token_usage), duration,
                  std::move(metadata)};
}

DMOutput DMOutput::from_json(const Json& data) {
  if (!data.is_object()) {
    throw ValidationError(kOutput, "input should be a valid dictionary");
  }
  // Comes before the conversions that descend into nested values, and looks at the whole document,
  // including metadata, which is copied without being parsed into a record.
  morv_core::check_json_depth(data);
  reject_extra_keys(data, kOutput, {"answers", "token_usage", "duration", "metadata"});
  const Json& answers = required_member(data, kOutput, "answers");
  if (!answers.is_object()) {
    throw ValidationError(kOutput, "answers", "input should be a valid dictionary");
  }
  DMAnswers parsed;
  for (const auto& [name, answer] : answers.items()) {
    parsed.emplace_back(name, dm_answer_from_json(answer));
  }
  std::optional<TokenUsage> usage;
  // Null and absent both mean that no usage was reported.
  if (const auto found = data.find("token_usage"); found != data.end() && !found->is_null()) {
    usage = TokenUsage::from_json(*found);
  }
  Json metadata = Json::object();
  // An absent member becomes an empty object. An explicit null is copied as it is and then refused
  // by create, which requires an object.
  if (const auto found = data.find("metadata"); found != data.end()) {
    metadata = *found;
  }
  return create(std::move(parsed), std::move(usage), optional_number_of(data, kOutput, "duration"),
                std::move(metadata));
}

Json DMOutput::to_json() const {
  Json named = Json::object();
  for (const auto& [name, answer] : answers) {
    // The namespace is needed: inside this member, a plain to_json would find the member function
    // and hide the free one that takes an answer.
    named[name] = schema::to_json(answer);
  }
  Json dump = Json::object();
  dump["answers"] = std::move(named);
  dump["token_usage"] = token_usage ? token_usage->to_json() : Json();
  dump["duration"] = duration ? Json(*duration) : Json();
  dump["metadata"] = metadata;
  return dump;
}

// Gives nullptr for an unknown name. The pointer refers into answers and is good until that vector
// is changed or the output is destroyed.
const DMAnswer* DMOutput::answer(std::string_view name) const {
  for (const auto& [held, answer] : answers) {
    if (held == name) {
      return &answer;
    }
  }
  return nullptr;
}

}  // namespace morv_inference::schema
