/*
 * Drives OpenAIDMInvoker against a ProviderServer that returns prepared replies, and checks both
 * ends of the exchange: the request the server recorded and the output or exception the caller
 * received. A test first registers its reply, then builds an invoker whose base_url points at that
 * server, and runs the coroutine from invoke() to its end through morv_test::run. Questions go in
 * as ordered pairs of name and question, and the answers come back under the names the reply
 * carries. The later tests cover the life of the HTTP client: one per call, one kept by an
 * invoker, and one shared through a ClientManager.
 */
#include "morv_inference/dm_invoker/openai_dm_invoker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "tests/morv_inference/dm_invoker/dm_calls.hpp"
#include "tests/support/client_modes.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/span_recorder.hpp"

namespace morv_inference::dm_invoker::openai_test {
namespace {

using morv_core::Json;
using morv_test::ProviderServer;
using schema::ClientConfig;
using schema::ClientLifecycle;
using schema::DMQuestion;
using schema::DMValue;

// Holds one predicate answer for the question "damaged" with probability 0.95, so a test that
// reads the answer must ask under that name.
const std::string kPredicate = "decisions/openai/predicate-documented.response.json";
const std::string kMixed = "decisions/openai/choice-score-refusal.response.json";

// Builds an invoker for the given server. Without a config the default options apply, which the
// tests below expect to open and close a client for each call.
std::shared_ptr<OpenAIDMInvoker> build(const ProviderServer& server,
                                       std::shared_ptr<const ClientConfig> config = nullptr,
                                       Json model_kwargs = Json::object()) {
  OpenAIDMInvokerArgs args;
  args.api_key = "sk-test";
  args.model_kwargs = std::move(model_kwargs);
  // Must follow the move above, which would discard it otherwise. It also replaces a base_url
  // passed in model_kwargs, so requests always go to the test server.
  args.model_kwargs["base_url"] = server.base_url();
  DMInvokerOptions options;
  if (config) {
    options.client_config = std::move(config);
  }
  return OpenAIDMInvoker::create("gpt-6-luna", std::move(args), std::move(options));
}

// The texts, names and order must agree with the request fixture, because the sent body is
// compared with it as text. A null description stands for a choice that has only a name.
schema::DMQuestions triage_questions() {
  return {{"team", DMQuestion::choice(
                       "Which team should handle this message?",
                       DMValue::Mapping{{"billing", "Payments, refunds and duplicate charges"},
                                        {"technical", nullptr},
                                        {"other", nullptr}})},
          {"urgency", DMQuestion::score("How urgent is this request?",
                                        DMValue::Sequence{"Low", "Medium", "High"})},
          {"medical", DMQuestion::noul("Does the customer describe a medical emergency?")}};
}

// Also part of the request fixture, so changing the wording here breaks the body comparison.
const std::string kTicket =
    "I was charged twice for order 1182 and the app now crashes at checkout.";

TEST(OpenAIDMInvokerTest, SendsTheDecisionsRequestAndReadsEveryAnswerType) {
  // The prefix belongs to base_url(), so a reply registered for "/decisions" is served at
  // /v1/decisions. Routes set directly through http() need the full path instead.
  ProviderServer server("/v1");
  server.json("POST", "/decisions", kMixed);
  // Set up before the call so that the span opened by invoke() is captured for the checks at the
  // end.
  morv_test::SpanRecorder spans;
  auto invoker = build(server);
  const schema::DMOutput output = morv_test::run(invoker->invoke(kTicket, triage_questions()));

  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.last_request().path, "/v1/decisions");
  EXPECT_EQ(server.last_request().headers.get("Authorization").value_or(""), "Bearer sk-test");
  // Parsing and dumping the fixture removes only its layout. The comparison is still between two
  // strings, so the order of the members counts as well as their values.
  EXPECT_EQ(
      server.body(0),
      Json::parse(morv_test::read_fixture("decisions/openai/choice-score-refusal.request.json"))
          .dump());

  ASSERT_EQ(output.answers.size(), 3u);
  const auto& team = std::get<schema::ChoiceAnswer>(output.answers[0].second);
  EXPECT_EQ(output.answers[0].first, "team");
  // The confidence is a field of its own and not the top probability: here it is 0.74, while
  // "billing" has 0.81.
  EXPECT_EQ(team.choice, "billing");
  EXPECT_EQ(team.confidence, 0.74);
  EXPECT_EQ(team.probabilities, (std::vector<std::pair<std::string, double>>{
                                    {"billing", 0.81}, {"technical", 0.17}, {"other", 0.02}}));
  const auto& urgency = std::get<schema::ScoreAnswer>(output.answers[1].second);
  // The score can lie between levels. It agrees with the probabilities below as their weighted
  // mean: 0 * 0.1 + 1 * 0.45 + 2 * 0.45 = 1.35.
  EXPECT_EQ(urgency.score, 1.35);
  EXPECT_EQ(urgency.probabilities,
            (std::vector<std::pair<std::int64_t, double>>{{0, 0.1}, {1, 0.45}, {2, 0.45}}));
  // Levels are numbered from 0 in the order in which the criteria were given, so "Low" is 0 and
  // "High" is 2.
  EXPECT_EQ(urgency.legend, (std::vector<std::pair<std::int64_t, DMValue>>{
                                {0, "Low"}, {1, "Medium"}, {2, "High"}}));
  // A refusal is an answer like the others: it keeps its place in the list and does not raise an
  // error.
  EXPECT_TRUE(std::holds_alternative<schema::RefusalAnswer>(output.answers[2].second));

  ASSERT_TRUE(output.token_usage.has_value());
  EXPECT_EQ(output.token_usage->input_tokens, 118);
  EXPECT_EQ(output.token_usage->input_token_details->cached_tokens, 64);
  // The uncached count is what remains of the input after the cached part: 118 - 64 = 54.
  EXPECT_EQ(output.token_usage->input_token_details->uncached_tokens, 54);
  EXPECT_EQ(output.token_usage->output_token_details->thinking_tokens, 0);
  EXPECT_EQ(output.metadata, Json::object());
  EXPECT_TRUE(output.duration.has_value());
  const auto span = spans.spans().at(0);
  EXPECT_EQ(span.name, "decisions gpt-6-luna");
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(span, "gen_ai.provider.name"), "openai");
  EXPECT_EQ(std::get<std::int64_t>(*span.attribute("gen_ai.usage.input_tokens")), 118);
}

// Covers a state made of text and an image, sent as the content parts of a single user message in
// the order given, together with a hyperparameter that becomes a top-level member of the body.
TEST(OpenAIDMInvokerTest, ImageStateAndHyperparameters) {
  ProviderServer server("/v1");
  server.json("POST", "/decisions", kPredicate);
  auto invoker = build(server);
  // The four bytes 89 50 4E 47 are encoded as iVBORw== in the data URL expected below, where the
  // MIME type comes from the third argument.
  auto image =
      std::make_shared<schema::attachment::Attachment>("\x89PNG", "a.png", "image/png", "png");
  // The attachment's own kwargs are merged into its part, but they cannot change what kind of part
  // it is: "type" still goes out as input_image, while "detail" is passed on.
  image->with_kwargs(schema::ModelProvider::kOpenAI, {{"type", "ignored"}, {"detail", "low"}});
  const auto output = morv_test::run(invoker->invoke(DMValue::Sequence{"Look:", image, ""},
                                                     {{"damaged", DMQuestion::noul("Damaged?")}},
                                                     Json{{"safety_identifier", "user-7"}}));
  // A noul question travels as type "predicate", and the reply uses the same word, which is turned
  // back into a NoulAnswer.
  EXPECT_EQ(server.body(0),
            R"({"model":"gpt-6-luna","input":[{"role":"user","content":[)"
            R"({"type":"input_text","text":"Look:"},)"
            R"({"detail":"low","type":"input_image","image_url":"data:image/png;base64,iVBORw=="},)"
            R"({"type":"input_text","text":""}]}],)"
            R"("questions":[{"name":"damaged","type":"predicate","instructions":"Damaged?"}],)"
            R"("safety_identifier":"user-7"})");
  EXPECT_EQ(std::get<schema::NoulAnswer>(*output.answer("damaged")).noul, 0.95);
}

// One call that has to fail while its request is being formatted. The error field holds the
// message expected after the "ValueError: " prefix.
struct RefusedRequest {
  std::string name;
  DMValue state;
  schema::DMQuestions questions;
  Json hyperparameters;
  std::string error;
};

// A state or question that this API cannot express must be refused before anything is sent.
TEST(OpenAIDMInvokerTest, FormattingErrorsSendNothing) {
  const std::string state_message =
      "State must be a string, an attachment, or a non-empty sequence of strings and "
      "attachments.";
  // A valid question for the rows that test the state, so that only the state can cause their
  // error. The rows that test questions use the plain state "s" for the same reason.
  const schema::DMQuestions noul = {{"q", DMQuestion::noul("Is it?")}};
  // A noul question is refused as soon as criteria are present, even as a mapping without entries,
  // so the check is on their presence and not on their content.
  const std::vector<RefusedRequest> rows = {
      {"empty list", DMValue::Sequence{}, noul, Json::object(), state_message},
      {"mapping", DMValue::Mapping{{"a", "b"}}, noul, Json::object(), state_message},
      {"nested list", DMValue::Sequence{"a", DMValue::Sequence{"b"}}, noul, Json::object(),
       state_message},
      {"number in list", DMValue::Sequence{"a", 1}, noul, Json::object(), state_message},
      {"instructions list",
       "s",
       {{"q", DMQuestion::noul(DMValue::Sequence{"a"})}},
       Json::object(),
       "Question instructions must be a string."},
      {"noul criteria",
       "s",
       {{"q", DMQuestion::noul("q", DMValue::Mapping{{"true", "y"}})}},
       Json::object(),
       "Noul questions do not support criteria."},
      {"noul empty criteria",
       "s",
       {{"q", DMQuestion::noul("q", DMValue::Mapping{})}},
       Json::object(),
       "Noul questions do not support criteria."},
      {"choice description",
       "s",
       {{"q", DMQuestion::choice("q", DMValue::Mapping{{"a", DMValue::Sequence{"x"}}})}},
       Json::object(),
       "Choice descriptions must be strings."},
      {"score criterion",
       "s",
       {{"q", DMQuestion::score("q", DMValue::Sequence{DMValue::Mapping{{"a", 1}}})}},
       Json::object(),
       "Score criteria must be strings."},
  };
  ProviderServer server("/v1");
  // With a good reply in place, a request that slipped through would succeed and be counted,
  // instead of failing for some other reason.
  server.json("POST", "/decisions", kPredicate);
  auto invoker = build(server);
  // Raised inside the attempt, they reach the caller translated, with the
  // formatting error as the cause.
  for (const RefusedRequest& row : rows) {
    EXPECT_NE(morv_test::verbose_error_of([&] {
                morv_test::run(invoker->invoke(row.state, row.questions, row.hyperparameters));
              }).find("ValueError: " + row.error),
              std::string::npos)
        << row.name;
  }
  // A hyperparameter may not replace an argument that the invoker fills in itself. The clash is an
  // error, so the caller's "questions" neither wins nor is silently dropped.
  EXPECT_NE(morv_test::verbose_error_of([&] {
              morv_test::run(invoker->invoke("s", noul, Json{{"questions", Json::array()}}));
            }).find("AsyncDecisions.create() got multiple values for keyword argument 'questions'"),
            std::string::npos);
  // One invoker and one server serve all the rows and the clash above, so this single count covers
  // every refused call.
  EXPECT_EQ(server.request_count(), 0u);
}

// One reply body that cannot be read, with a text that the nested cause has to contain.
struct BadAnswer {
  std::string name;
  std::string body;
  std::string cause;
};

// A reply is read completely or not at all. In the row with one bad answer, the refusal "a" is
// valid, but "b" has probability 2, outside 0 to 1, and the caller gets an exception with no
// partial result.
TEST(OpenAIDMInvokerTest, UnreadableAnswersFailTheWholeCall) {
  // The usage rows check sums as well as shapes: 8 cached plus 5 written tokens make 13, more than
  // the 10 input tokens, and 7 reasoning tokens exceed the 5 output tokens.
  const std::vector<BadAnswer> rows = {
      {"noul is not the wire type",
       R"({"model":"m","answers":[{"type":"noul","name":"q","noul":0.5}],"usage":null})",
       "The answer has an unknown type: noul"},
      {"predicate without probability", R"({"answers":[{"type":"predicate","name":"q"}]})",
       "'probability'"},
      {"number as name", R"({"answers":[{"type":"refusal","name":3}]})",
       "Answer does not contain a question name."},
      {"score entry without label",
       R"({"answers":[{"type":"score","name":"q","score":1,"probabilities":[{"value":0,"probability":1}]}]})",
       "'label'"},
      {"cache counts above input",
       R"({"answers":[],"usage":{"input_tokens":10,"input_tokens_details":{"cached_tokens":8,"cache_write_tokens":5}}})",
       "Cached tokens (8) plus cache write tokens (5) cannot be greater than input tokens (10)."},
      {"reasoning above output",
       R"({"answers":[],"usage":{"output_tokens":5,"output_tokens_details":{"reasoning_tokens":7}}})",
       "Thinking tokens (7) cannot be greater than output tokens (5)."},
      {"no answers", R"({"usage":null})", "'answers'"},
      {"one bad answer among good ones",
       R"({"answers":[{"type":"refusal","name":"a"},{"type":"predicate","name":"b","probability":2}]})",
       "NoulAnswer.noul: input should be a probability between 0 and 1"},
      {"not JSON", "<html>oops</html>", ""},
  };
  for (const BadAnswer& row : rows) {
    // A new server for each row keeps the connection check at the end of the loop about this row's
    // call alone.
    ProviderServer server("/v1");
    server.http().route("POST", "/v1/decisions",
                        morv_test::Reply::text(row.body, "application/json"));
    auto invoker = build(server);
    // EXPECT_THROW would hide the exception object, which is needed here to reach the cause nested
    // in it.
    try {
      morv_test::run(invoker->invoke("s", {{"q", DMQuestion::noul("q")}}));
      // This records a failure but does not leave the loop, so the remaining rows still run.
      ADD_FAILURE() << row.name << ": no error";
    } catch (const exceptions::InvokerRuntimeError& error) {
      EXPECT_NE(std::string(error.what()).find("Failed to parse decisions model output."),
                std::string::npos)
          << row.name;
      try {
        // Does nothing when no exception is nested, so reaching the next line means that the cause
        // was lost.
        std::rethrow_if_nested(error);
        ADD_FAILURE() << row.name << ": no cause";
      } catch (const std::exception& cause) {
        EXPECT_NE(std::string(cause.what()).find(row.cause), std::string::npos)
            << row.name << ": " << cause.what();
      }
    }
    // The connection must be closed even though reading the answers failed.
    EXPECT_TRUE(server.http().wait_for_closed(1)) << row.name;
  }
}

// Replies that are unusual but still readable: a name that occurs twice, an answer to a question
// that was not asked, and a usage object without counts.
TEST(OpenAIDMInvokerTest, EdgeAnswersAndUsage) {
  ProviderServer server("/v1");
  server.http().route(
      "POST", "/v1/decisions",
      morv_test::Reply::json(
          {{"answers",
            {{{"type", "choice"}, {"name", "a"}, {"choice", "x"}},
             {{"type", "refusal"}, {"name", "b"}, {"probabilities", {{{"value", "v"}}}}},
             {{"type", "predicate"}, {"name", "a"}, {"probability", 0.8}}}},
           {"usage", Json::object()}}));
  auto invoker = build(server);
  const auto output = morv_test::run(invoker->invoke("s", {{"a", DMQuestion::noul("q")}}));
  // Three answers come in and two go out. The second "a" replaces the value of the first but keeps
  // its position, so index 0 holds the noul answer 0.8 and "b" stays behind it.
  ASSERT_EQ(output.answers.size(), 2u);
  EXPECT_EQ(output.answers[0].first, "a");
  EXPECT_EQ(std::get<schema::NoulAnswer>(output.answers[0].second).noul, 0.8);
  EXPECT_TRUE(std::holds_alternative<schema::RefusalAnswer>(output.answers[1].second));
  // A usage object without members gives a full set of zero counts.
  EXPECT_EQ(output.token_usage->to_json().dump(),
            R"({"input_tokens":0,"output_tokens":0,"input_token_details":{"cache_write_tokens":0,)"
            R"("cached_tokens":0,"uncached_tokens":0},"output_token_details":{"thinking_tokens":0,)"
            R"("response_tokens":0}})");
}

// The invoker turns off the client's own retries, so a 429 comes straight to the caller as
// ProviderRateLimitError.
TEST(OpenAIDMInvokerTest, ClientArgumentsAndProviderErrors) {
  ProviderServer server("/v1");
  server.error("POST", "/decisions", 429, "openai/errors/rate_limit.json");
  auto invoker = build(server, nullptr, Json{{"timeout", 5}});
  // Only timeout and base_url come from the test; max_retries is added by the invoker.
  EXPECT_EQ(invoker->client_kwargs().dump(),
            R"({"timeout":5,"max_retries":0,"base_url":")" + server.base_url() + R"("})");
  // The key was passed to build(), yet it must not appear among the client arguments.
  EXPECT_EQ(invoker->client_kwargs().find("api_key"), invoker->client_kwargs().end());
  EXPECT_THROW(morv_test::run(invoker->invoke("s", {{"q", DMQuestion::noul("q")}})),
               exceptions::ProviderRateLimitError);
}

// Sees, when the answers are read, whether the call's connection was closed.
class ParseWatchingInvoker : public OpenAIDMInvoker {
 public:
  // Stands in for create(), which would return the base class. The constructor is protected and
  // out of reach for std::make_shared, hence the plain new, and the object goes to initialized()
  // only once a shared_ptr owns it.
  static std::shared_ptr<ParseWatchingInvoker> make(ProviderServer& server) {
    OpenAIDMInvokerArgs args;
    args.api_key = "sk-test";
    args.model_kwargs = Json{{"base_url", server.base_url()}};
    schema::ModelId id;
    id.provider = schema::ModelProvider::kOpenAI;
    id.name = "gpt-6-luna";
    auto invoker = std::shared_ptr<ParseWatchingInvoker>(
        new ParseWatchingInvoker(std::move(id), std::move(args), server));
    return initialized(std::move(invoker));
  }
  // Mutable because the const _process_answers() sets it. It starts as false, so the test also
  // fails if the override is never called.
  mutable bool closed_before_parsing = false;

 protected:
  ParseWatchingInvoker(schema::ModelId id, OpenAIDMInvokerArgs args, ProviderServer& server)
      : OpenAIDMInvoker(std::move(id), std::move(args), {}), server_(server) {}
  schema::DMAnswers _process_answers(const Json& response) const override {
    // The wait comes before the base class reads the answers. A client closed only after parsing
    // could not satisfy it, because parsing cannot start until this line returns.
    closed_before_parsing = server_.http().wait_for_closed(1);
    return OpenAIDMInvoker::_process_answers(response);
  }

 private:
  // Not owned: the server has to outlive the invoker, so the test declares it first.
  ProviderServer& server_;
};

TEST(OpenAIDMInvokerTest, EphemeralClientIsClosedBeforeTheAnswersAreRead) {
  ProviderServer server("/v1");
  server.json("POST", "/decisions", kPredicate);
  auto invoker = ParseWatchingInvoker::make(server);
  morv_test::run(invoker->invoke("s", {{"damaged", DMQuestion::noul("Damaged?")}}));
  EXPECT_TRUE(invoker->closed_before_parsing);
}

// Three calls, the second of them failing, must each use a client of their own. The call after the
// failure shows that an error does not disturb the next client.
TEST(OpenAIDMInvokerTest, EphemeralClientPerCall) {
  ProviderServer server("/v1");
  server.json("POST", "/decisions", kPredicate);
  // Replies registered for the same route are served in turn, so the second call gets the 429 and
  // the third succeeds again.
  server.error("POST", "/decisions", 429, "openai/errors/rate_limit.json");
  server.json("POST", "/decisions", kPredicate);
  auto invoker = build(server);
  morv_test::DMCalls calls(*invoker);
  // The lambdas are coroutines, and their captures live in the closure objects. Those objects must
  // therefore stay alive until the coroutines have finished.
  morv_test::expect_a_client_per_call(
      server.http(),
      {[&]() -> boost::asio::awaitable<void> { co_await calls.invoke(std::string()); },
       [&]() -> boost::asio::awaitable<void> {
         // The expected error is caught within the step, so the helper sees it as completed like
         // the others.
         const std::string error =
             co_await morv_test::awaited_error_of<exceptions::ProviderRateLimitError>(
                 calls.invoke(std::string()));
         EXPECT_NE(error, "<no error>");
       },
       [&]() -> boost::asio::awaitable<void> { co_await calls.invoke(std::string()); }});
}

// With the persistent lifecycle the invoker keeps its client from one call to the next, and a call
// made after a release gets a new one.
TEST(OpenAIDMInvokerTest, PersistentClientIsKeptAndRebuiltAfterRelease) {
  ProviderServer server("/v1");
  server.json("POST", "/decisions", kPredicate);
  auto invoker = build(server, ClientConfig::create(ClientLifecycle::kPersistent));
  morv_test::DMCalls calls(*invoker);
  morv_test::expect_one_kept_client(calls, &server.http());
}

// Two invokers built from one config that names a manager share a client, and it is the manager
// that holds it, not either invoker.
TEST(OpenAIDMInvokerTest, SharedClientBelongsToTheManager) {
  ProviderServer server("/v1");
  server.json("POST", "/decisions", kPredicate);
  auto manager = std::make_shared<client_management::ClientManager>();
  auto config = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager);
  // Both get the same config object and equal arguments, so nothing in their set-up gives a reason
  // for separate clients.
  auto first = build(server, config);
  auto second = build(server, config);
  morv_test::DMCalls first_calls(*first);
  morv_test::DMCalls second_calls(*second);
  morv_test::expect_one_shared_client(first_calls, second_calls, *manager, &server.http());
}

}  // namespace
}  // namespace morv_inference::dm_invoker::openai_test
