/*
 * Checks how questions, inputs, answers and outputs are parsed, validated and dumped. The broad
 * rule sets are tables: a row holds one JSON record and the message it should cause, and a loop
 * compares that with what value_error_of returns. The other tests build records with factories or
 * from_json and compare the dump as text, which fixes the order of keys as well as their values.
 * Names keep the order in which they were given throughout, and a repeated name stays in its first
 * place with the later value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/dm_input.hpp"
#include "morv_inference/schema/dm_output.hpp"
#include "morv_inference/schema/record.hpp"
#include "tests/support/error_message.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;

// One row of the question table. The data is the whole record, so a row can also leave a field
// out, and the name is printed when the row fails.
struct QuestionCase {
  std::string name;
  Json data;
  std::string error;  // empty: accepted
};

// The type decides which criteria are allowed. A noul question takes none, an empty mapping, or
// the keys true and false, singly or together. A choice question needs a mapping with at least one
// label, whose value may be null. A score question needs a sequence with at least one entry.
// Missing criteria count as null, which only noul accepts.
TEST(DMQuestionTest, CriteriaRuleAndFieldTypesAsTable) {
  // Each of these covers both the wrong shape and the wrong content: a sequence for a noul
  // question gives the same message as an unknown key.
  const std::string noul_keys = "Noul criteria keys must be `true` or `false`.";
  const std::string choice_rule = "Choice questions must have at least one criterion.";
  const std::string score_rule = "Score questions must have at least one criterion.";
  // In the rows, {"a", "b"} is a sequence and {{"a", "b"}} a mapping. Field types are checked
  // before the criteria rules: a score question with {1, 2} has entries, but fails on entry 0
  // because a bare integer is not an accepted value. The limit holds for the value itself and not
  // for what is nested in it, so instructions of 3, true or null are refused while a sequence
  // holding 1 and null passes.
  const std::vector<QuestionCase> cases = {
      {"noul without criteria", {{"type", "noul"}, {"instructions", "q"}}, ""},
      {"noul both keys, one null",
       {{"type", "noul"}, {"instructions", "q"}, {"criteria", {{"true", "y"}, {"false", nullptr}}}},
       ""},
      {"noul one key",
       {{"type", "noul"}, {"instructions", "q"}, {"criteria", {{"true", "y"}}}},
       ""},
      {"noul empty mapping",
       {{"type", "noul"}, {"instructions", "q"}, {"criteria", Json::object()}},
       ""},
      {"noul other key",
       {{"type", "noul"}, {"instructions", "q"}, {"criteria", {{"maybe", "m"}}}},
       noul_keys},
      {"noul sequence",
       {{"type", "noul"}, {"instructions", "q"}, {"criteria", {"a", "b"}}},
       noul_keys},
      {"choice two labels",
       {{"type", "choice"}, {"instructions", "q"}, {"criteria", {{"a", "A"}, {"b", nullptr}}}},
       ""},
      {"choice empty",
       {{"type", "choice"}, {"instructions", "q"}, {"criteria", Json::object()}},
       choice_rule},
      {"choice sequence",
       {{"type", "choice"}, {"instructions", "q"}, {"criteria", {"a"}}},
       choice_rule},
      {"choice null", {{"type", "choice"}, {"instructions", "q"}}, choice_rule},
      {"score three entries",
       {{"type", "score"}, {"instructions", "q"}, {"criteria", {"lo", "mid", "hi"}}},
       ""},
      {"score empty",
       {{"type", "score"}, {"instructions", "q"}, {"criteria", Json::array()}},
       score_rule},
      {"score mapping",
       {{"type", "score"}, {"instructions", "q"}, {"criteria", {{"a", "b"}}}},
       score_rule},
      {"score null", {{"type", "score"}, {"instructions", "q"}}, score_rule},
      {"score bare integers fail on typing first",
       {{"type", "score"}, {"instructions", "q"}, {"criteria", {1, 2}}},
       "DMQuestion.criteria.0: input should be a string, an attachment, a mapping or a sequence"},
      {"type predicate",
       {{"type", "predicate"}, {"instructions", "q"}},
       "DMQuestion.type: input should be 'noul', 'choice' or 'score'"},
      {"type not text",
       {{"type", 1}, {"instructions", "q"}},
       "DMQuestion.type: input should be 'noul', 'choice' or 'score'"},
      {"instructions integer",
       {{"type", "noul"}, {"instructions", 3}},
       "DMQuestion.instructions: input should be a string, an attachment, a mapping or a sequence"},
      {"instructions boolean",
       {{"type", "noul"}, {"instructions", true}},
       "DMQuestion.instructions: input should be a string, an attachment, a mapping or a sequence"},
      {"instructions null",
       {{"type", "noul"}, {"instructions", nullptr}},
       "DMQuestion.instructions: input should be a string, an attachment, a mapping or a sequence"},
      {"instructions mixed sequence", {{"type", "noul"}, {"instructions", {"a", 1, nullptr}}}, ""},
      {"instructions mapping with integer", {{"type", "noul"}, {"instructions", {{"n", 1}}}}, ""},
      {"extra field",
       {{"type", "noul"}, {"instructions", "q"}, {"weight", 1}},
       "DMQuestion.weight: extra inputs are not permitted"},
  };
  for (const QuestionCase& c : cases) {
    // value_error_of returns "<no error>" when nothing is thrown, so accepted rows go through the
    // same comparison as refused ones.
    EXPECT_EQ(morv_test::value_error_of([&] { DMQuestion::from_json(c.data); }),
              c.error.empty() ? "<no error>" : c.error)
        << c.name;
  }
}

TEST(DMQuestionTest, FactoriesSetTheKindAndKeepCriteriaOrder) {
  const DMQuestion noul = DMQuestion::noul("Is it late?");
  EXPECT_EQ(noul.type, DMQuestionType::kNoul);
  // Criteria left out of the factory call are stored as null, which the noul rule accepts.
  EXPECT_TRUE(noul.criteria.is_null());
  // "z" is given before "a" so that a sorted mapping would show up in the dump below.
  const DMQuestion choice =
      DMQuestion::create("choice", "Team?", DMValue::Mapping{{"z", "last"}, {"a", nullptr}});
  EXPECT_EQ(choice.type, DMQuestionType::kChoice);
  EXPECT_EQ(choice.to_json().dump(),
            R"({"type":"choice","instructions":"Team?","criteria":{"z":"last","a":null}})");
  // A default DMValue is null, so the factory applies the same rule as from_json.
  EXPECT_EQ(morv_test::value_error_of([] { DMQuestion::score("How?", DMValue()); }),
            "Score questions must have at least one criterion.");
}

TEST(DMInputTest, StateQuestionsAndExtraFields) {
  // Shared by both questions below, so that only their names tell them apart.
  const Json question = {{"type", "noul"}, {"instructions", "q"}};
  // The state has to hold a value: null is refused here, although it is accepted deeper inside a
  // state.
  EXPECT_EQ(morv_test::value_error_of([&] {
              DMInput::from_json({{"state", nullptr}, {"questions", Json::object()}});
            }),
            "DMInput.state: input should be a string, an attachment, a mapping or a sequence");
  // Everything else in this record is valid, so the message can only come from the extra key.
  EXPECT_EQ(morv_test::value_error_of([&] {
              DMInput::from_json({{"state", "s"}, {"questions", Json::object()}, {"extra", 1}});
            }),
            "DMInput.extra: extra inputs are not permitted");
  // An empty mapping of questions is accepted, and hyperparameters may be left out.
  const DMInput empty = DMInput::from_json({{"state", "s"}, {"questions", Json::object()}});
  EXPECT_TRUE(empty.questions.empty());
  EXPECT_FALSE(empty.hyperparameters.has_value());

  // The state nests an integer and a null, which pass below the top level. The questions are given
  // as b, then a, to make their order visible.
  const DMInput input = DMInput::from_json({{"state", {{"n", 1}, {"items", {"a", nullptr}}}},
                                            {"questions", {{"b", question}, {"a", question}}},
                                            {"hyperparameters", {{"t", 1}}}});
  // Asserted rather than expected, because the lines below index into the questions.
  ASSERT_EQ(input.questions.size(), 2u);
  EXPECT_EQ(input.questions[0].first, "b");
  EXPECT_EQ(input.questions[1].first, "a");
  // Fields that were not given are written as null: the criteria of each question and the trace
  // attributes. Both levels keep their order, so b comes before a.
  EXPECT_EQ(input.to_json().dump(),
            R"({"state":{"n":1,"items":["a",null]},"questions":{"b":{"type":"noul",)"
            R"("instructions":"q","criteria":null},"a":{"type":"noul","instructions":"q",)"
            R"("criteria":null}},"hyperparameters":{"t":1},"trace_attributes":null})");

  // A name given twice keeps its first place and the later question.
  const DMInput repeated = DMInput::create("s", {{"x", DMQuestion::noul("first")},
                                                 {"y", DMQuestion::noul("y")},
                                                 {"x", DMQuestion::noul("second")}});
  // Three pairs become two questions: x at index 0 and y at index 1.
  ASSERT_EQ(repeated.questions.size(), 2u);
  // The later x replaced the question "first" without moving to the end.
  EXPECT_EQ(repeated.questions[0].second.instructions, DMValue("second"));
  // An empty array is still not a mapping, so it is refused rather than read as no
  // hyperparameters.
  EXPECT_EQ(morv_test::value_error_of([] { DMInput::create("s", {}, Json::array()); }),
            "DMInput.hyperparameters: input should be a valid dictionary or None");
}

TEST(DMInputTest, DeepStateIsRefusedNotACrash) {
  // Makes 5000 arrays, each inside the one before.
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  // Parsed outside the EXPECT_THROW, so the parser has to cope with the depth and the refusal must
  // come from from_json.
  const Json nested = Json::parse(deep);
  // Any standard exception will do. Recursion that ran out of stack would end the whole test
  // program instead of throwing.
  EXPECT_THROW(DMInput::from_json({{"state", nested}, {"questions", Json::object()}}),
               std::exception);
}

// One row of the answer table, read in the same way as a QuestionCase.
struct AnswerCase {
  std::string name;
  Json data;
  std::string error;  // empty: accepted
};

// Values are not converted between types: true and "0.5" are not numbers, and 1 is not a string.
// Errors inside a known type carry that answer's name, such as NoulAnswer, while an unknown or
// missing type is reported under DMAnswer.
TEST(DMAnswerTest, StrictFieldsAsTable) {
  // Probabilities include both ends, so 0 and 1.0 pass while -0.1, 1.01 and 2 fail; the score
  // itself has no such limit, and 7.5 is accepted. The mappings of a score answer take integer
  // keys, written here as pairs like {0, 0.25}; the text key "0" and the key true are refused. A
  // refusal carries nothing but its type, so even an empty list of probabilities counts as an
  // extra field.
  const std::vector<AnswerCase> cases = {
      {"noul 0 integer", {{"type", "noul"}, {"noul", 0}}, ""},
      {"noul 1 float", {{"type", "noul"}, {"noul", 1.0}}, ""},
      {"noul 1.5",
       {{"type", "noul"}, {"noul", 1.5}},
       "NoulAnswer.noul: input should be a probability between 0 and 1"},
      {"noul negative",
       {{"type", "noul"}, {"noul", -0.1}},
       "NoulAnswer.noul: input should be a probability between 0 and 1"},
      {"noul boolean",
       {{"type", "noul"}, {"noul", true}},
       "NoulAnswer.noul: input should be a valid number"},
      {"noul numeric text",
       {{"type", "noul"}, {"noul", "0.5"}},
       "NoulAnswer.noul: input should be a valid number"},
      {"noul missing", {{"type", "noul"}}, "NoulAnswer.noul: field required"},
      {"noul with confidence",
       {{"type", "noul"}, {"noul", 0.5}, {"confidence", 0.5}},
       "NoulAnswer.confidence: extra inputs are not permitted"},
      {"choice alone", {{"type", "choice"}, {"choice", "a"}}, ""},
      {"choice probability out of range",
       {{"type", "choice"}, {"choice", "a"}, {"probabilities", {{"a", 2}}}},
       "ChoiceAnswer.probabilities.a: input should be a probability between 0 and 1"},
      {"choice confidence text",
       {{"type", "choice"}, {"choice", "a"}, {"confidence", "high"}},
       "ChoiceAnswer.confidence: input should be a valid number"},
      {"choice not text",
       {{"type", "choice"}, {"choice", 1}},
       "ChoiceAnswer.choice: input should be a valid string"},
      {"score integer keys",
       {{"type", "score"},
        {"score", 7.5},
        {"legend", {{0, "low"}, {1, nullptr}, {2, {{"nested", {1, 2}}}}}},
        {"probabilities", {{0, 0.25}, {1, 0.75}}}},
       ""},
      {"score empty probabilities", {{"type", "score"}, {"score", 7.5}}, ""},
      {"score digit-string keys",
       {{"type", "score"}, {"score", 1}, {"probabilities", {{"0", 0.5}}}},
       "ScoreAnswer.probabilities: input should be a mapping with integer keys"},
      {"score boolean key",
       {{"type", "score"}, {"score", 1}, {"legend", {{true, "x"}}}},
       "ScoreAnswer.legend.[key]: input should be a valid integer"},
      {"score probability above one",
       {{"type", "score"}, {"score", 1}, {"probabilities", {{3, 1.01}}}},
       "ScoreAnswer.probabilities.3: input should be a probability between 0 and 1"},
      {"refusal", {{"type", "refusal"}}, ""},
      {"refusal with probabilities",
       {{"type", "refusal"}, {"probabilities", Json::array()}},
       "RefusalAnswer.probabilities: extra inputs are not permitted"},
      {"predicate",
       {{"type", "predicate"}, {"probability", 0.5}},
       "DMAnswer.type: input should be 'noul', 'choice', 'score' or 'refusal'"},
      {"no type",
       {{"noul", 0.5}},
       "DMAnswer.type: input should be 'noul', 'choice', 'score' or 'refusal'"},
  };
  for (const AnswerCase& c : cases) {
    // Only the error matters here; the parsed answer is thrown away.
    EXPECT_EQ(morv_test::value_error_of([&] { dm_answer_from_json(c.data); }),
              c.error.empty() ? "<no error>" : c.error)
        << c.name;
  }
}

TEST(DMAnswerTest, MapsKeepOrderAndALaterRepeatWinsInPlace) {
  // Key 2 is given twice, around key 0, to show both where a repeat ends up and which value it
  // has.
  const DMAnswer answer = dm_answer_from_json(
      {{"type", "score"}, {"score", 1.62}, {"probabilities", {{2, 0.1}, {0, 0.3}, {2, 0.6}}}});
  // Throws if the parsed answer is of another type, which fails the test at this point.
  const auto& score = std::get<ScoreAnswer>(answer);
  ASSERT_EQ(score.probabilities.size(), 2u);
  // Key 2 stays first, where it was first seen, but holds 0.6 instead of 0.1.
  EXPECT_EQ(score.probabilities[0], (std::pair<std::int64_t, double>{2, 0.6}));
  EXPECT_EQ(score.probabilities[1], (std::pair<std::int64_t, double>{0, 0.3}));
  // JSON object keys are text, so the integer keys are dumped as "2" and "0". The legend was not
  // given and appears as an empty mapping, while the missing confidence is null.
  EXPECT_EQ(to_json(answer).dump(), R"({"type":"score","score":1.62,"confidence":null,"legend":{},)"
                                    R"("probabilities":{"2":0.6,"0":0.3}})");

  // Each record gets mappings of its own.
  ChoiceAnswer first = ChoiceAnswer::create("a");
  const ChoiceAnswer second = ChoiceAnswer::create("a");
  // Changes the first record only; the second was made earlier from the same label and must stay
  // empty.
  first.probabilities.emplace_back("a", 1.0);
  EXPECT_TRUE(second.probabilities.empty());
  EXPECT_FALSE(second.confidence.has_value());
  // A refusal has no fields to fill, so it is built directly.
  EXPECT_EQ(answer_type(RefusalAnswer{}), "refusal");
}

TEST(DMOutputTest, AnswersUsageDurationAndMetadata) {
  // The duration is the integer 0, the lowest accepted value, and the answers are again out of
  // alphabetical order.
  const DMOutput output = DMOutput::from_json(
      {{"answers", {{"b", {{"type", "refusal"}}}, {"a", {{"type", "noul"}, {"noul", 0.8}}}}},
       {"token_usage", {{"input_tokens", 3}, {"output_tokens", 0}}},
       {"duration", 0},
       {"metadata", {{"provider", "x"}}}});
  ASSERT_EQ(output.answers.size(), 2u);
  EXPECT_EQ(output.answers[0].first, "b");
  // Looks the answer up by name, independent of its place in the list, then takes the noul value
  // out of the variant.
  EXPECT_EQ(std::get<NoulAnswer>(*output.answer("a")).noul, 0.8);
  EXPECT_EQ(output.duration, 0.0);
  // The integer duration is dumped as 0.0 because it is held as a double. The token details that
  // were not given appear as null, and a refusal is dumped with its type alone.
  EXPECT_EQ(output.to_json().dump(),
            R"({"answers":{"b":{"type":"refusal"},"a":{"type":"noul","noul":0.8}},)"
            R"("token_usage":{"input_tokens":3,"output_tokens":0,"input_token_details":null,)"
            R"("output_token_details":null},"duration":0.0,"metadata":{"provider":"x"}})");
  // Answers may be empty but not absent, as the next check shows.
  EXPECT_TRUE(DMOutput::from_json({{"answers", Json::object()}}).answers.empty());
  EXPECT_EQ(morv_test::value_error_of([] { DMOutput::from_json(Json::object()); }),
            "DMOutput.answers: field required");
  EXPECT_EQ(morv_test::value_error_of([] {
              // The bound is inclusive: -1 is refused, while the 0 above was accepted.
              DMOutput::from_json({{"answers", Json::object()}, {"duration", -1}});
            }),
            "DMOutput.duration: input should be greater than or equal to 0");
}

}  // namespace
}  // namespace morv_inference::schema
