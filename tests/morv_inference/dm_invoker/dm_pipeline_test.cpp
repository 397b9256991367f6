// The pipeline every decision-model invoker shares, run against a scripted
// provider hook (the providers themselves are tested over loopback servers).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/dm_invoker/dm_invoker.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/run.hpp"
#include "tests/support/span_recorder.hpp"

namespace morv_inference::dm_invoker::pipeline_test {
namespace {

using morv_core::Json;
using morv_core::LogLevel;
using schema::AttachmentType;
using schema::DMOutput;
using schema::DMQuestion;
using schema::DMValue;

// What the fake provider should do in one test. Left at its defaults it accepts no attachments and
// returns one valid answer, so a test sets just the part it is about.
struct Script {
  Json builtin = Json::object();
  std::set<AttachmentType> state_inline, state_url, question_inline, question_url;
  // The provider's response body; `_invoke` reads it through `_process_output`.
  Json response = Json{{"answers", {{"q", {{"type", "noul"}, {"noul", 0.5}}}}}};
  // Left empty, it lets the pipeline put in its own measurement.
  std::optional<double> duration;
  // When set, it runs inside the provider hook and is expected to throw, standing in for a failed
  // request.
  std::function<void()> fail;
};

// Replaces the provider-specific hooks with lookups in a `Script` and leaves validation, merging,
// tracing and error handling to the base class, which is what these tests measure. The formatting
// hooks are made public so they can be called directly.
class ScriptedDMInvoker : public BaseDMInvoker {
 public:
  // The constructor is protected, so objects come from here and pass through `initialized` before
  // use. The `_build_config` override reads `script`, and C++ would not dispatch to it from the
  // base constructor, when that member does not exist yet.
  static std::shared_ptr<ScriptedDMInvoker> make(Script script = {}, std::string name = "dm-1",
                                                 DMInvokerOptions options = {}) {
    schema::ModelId id;
    id.provider = schema::ModelProvider::kZuduDore;
    id.name = std::move(name);
    return initialized(std::shared_ptr<ScriptedDMInvoker>(
        new ScriptedDMInvoker(std::move(id), std::move(script), std::move(options))));
  }
  std::string class_name() const override { return "ScriptedDMInvoker"; }

  // Inputs as they reached the provider hook, after the pipeline merged hyperparameters and
  // filtered trace attributes. Tests read the merged result from here.
  std::vector<schema::DMInput> seen;
  Script script;
  using BaseDMInvoker::_format_question;
  using BaseDMInvoker::_format_questions;
  using BaseDMInvoker::_format_state;

 protected:
  // The parameter hides the member of the same name, so the initialiser moves from the argument
  // into the member.
  ScriptedDMInvoker(schema::ModelId id, Script script, DMInvokerOptions options)
      : BaseDMInvoker(std::move(id), std::move(options)), script(std::move(script)) {}

  void _build_config() override {
    // The base runs first because the next line replaces the whole builtin configuration; in the
    // other order the base could overwrite the scripted one.
    BaseDMInvoker::_build_config();
    _builtin_config_mut() = script.builtin;
  }
  boost::asio::awaitable<DMOutput> _invoke(const schema::DMInput& dm_input) override {
    // Recorded before the scripted failure, so a failing call is still visible in `seen`.
    seen.push_back(dm_input);
    if (script.fail) {
      script.fail();
    }
    DMOutput output = _process_output(script.response);
    // Assigned even when the script gives none, so an unset duration reaches the pipeline as
    // absent.
    output.duration = script.duration;
    co_return output;
  }
  schema::DMAnswers _process_answers(const Json& response) const override {
    schema::DMAnswers answers;
    // `at` throws when "answers" is missing, which is how the body without answers becomes a parse
    // error. An answer that cannot be converted throws from the same loop.
    for (const auto& [name, answer] : response.at("answers").items()) {
      answers.emplace_back(name, schema::dm_answer_from_json(answer));
    }
    return answers;
  }
  std::optional<schema::TokenUsage> _process_usage(const Json& response) const override {
    // Absent usage is not the same as zero usage: the first sets no token attributes on the span,
    // the second records zeros.
    if (!response.contains("usage")) {
      return std::nullopt;
    }
    return schema::TokenUsage::from_json(response["usage"]);
  }
  Json _process_metadata(const Json& response) const override {
    return response.value("metadata", Json::object());
  }
  // The hook returns a reference, so the set has to outlive the call. It lives in the invoker's
  // own `script`, as do the three below.
  const std::set<AttachmentType>& _supported_state_attachments() const override {
    return script.state_inline;
  }
  const std::set<AttachmentType>& _supported_state_url_attachments() const override {
    return script.state_url;
  }
  const std::set<AttachmentType>& _supported_question_attachments() const override {
    return script.question_inline;
  }
  const std::set<AttachmentType>& _supported_question_url_attachments() const override {
    return script.question_url;
  }
};

schema::DMQuestions one_question() {
  return {{"q", DMQuestion::noul("Is it?")}};
}

// Runs one call to completion with the standard question. Leaving `hyperparameters` empty selects
// the invoker's defaults, whereas passing an empty object replaces them with nothing.
DMOutput invoke(ScriptedDMInvoker& invoker, DMValue state = "s",
                std::optional<Json> hyperparameters = std::nullopt,
                std::optional<Json> trace = std::nullopt) {
  return morv_test::run(invoker.invoke(std::move(state), one_question(), std::move(hyperparameters),
                                       std::move(trace)));
}

// The MIME type is stored as given, even if malformed, so that the pipeline's own check is what
// rejects it.
schema::AttachmentPtr inline_attachment(std::string mime_type) {
  return std::make_shared<schema::attachment::Attachment>("bytes", "file", std::move(mime_type),
                                                          "bin");
}

// Carries an address instead of bytes. The pipeline checks it against the URL sets, not the inline
// ones.
schema::AttachmentPtr url_attachment(std::string mime_type) {
  auto attachment = std::make_shared<schema::attachment::URLAttachment>();
  attachment->url = "https://example.com/file";
  attachment->mime_type = std::move(mime_type);
  return attachment;
}

TEST(DMInvokerConstructionTest, DefaultsRetryAndClientConfig) {
  morv_core::LogCapture logs;
  auto plain = ScriptedDMInvoker::make();
  EXPECT_EQ(plain->default_config(), Json::object());
  EXPECT_EQ(plain->retry_config().timeout, 30.0);
  // One translator is present without any configuration: the pipeline adds its own so that
  // provider errors reach the caller as library errors.
  EXPECT_EQ(plain->retry_config().error_translators.size(), 1u);
  EXPECT_EQ(plain->client_config()->lifecycle(), schema::ClientLifecycle::kEphemeral);
  EXPECT_EQ(plain->model_id(), "zududore/dm-1");
  EXPECT_EQ(plain->model_provider(), "zududore");
  EXPECT_EQ(logs.count(LogLevel::kInfo,
                       "The 'BaseDMInvoker' class is currently in beta and may "
                       "be subject to changes in the future.\nPlease exercise "
                       "caution when using it in production environments."),
            1u);
  EXPECT_EQ(logs.records().front().logger, "ScriptedDMInvoker");
  // No client configuration was passed, so there is nothing to warn about, even though this class
  // ignores such settings.
  EXPECT_FALSE(logs.contains(LogLevel::kWarning, "client_config"));

  morv_core::RetryConfig own = morv_core::RetryConfig::with_timeout(5.0).with_error_translator(
      [](const std::exception_ptr& error) { return error; });
  DMInvokerOptions options;
  options.retry_config = own;
  // An empty object still counts as a configuration being given, which is enough to cause the
  // lifecycle warning checked below.
  options.client_config = Json::object();
  options.default_hyperparameters = Json::object();
  auto configured = ScriptedDMInvoker::make({}, "dm-1", options);
  // The caller's translator plus the pipeline's makes two. The caller's own object must still hold
  // one, since the addition is made on a copy and `own` may be reused for other invokers.
  EXPECT_EQ(configured->retry_config().error_translators.size(), 2u);
  EXPECT_EQ(own.error_translators.size(), 1u);
  EXPECT_EQ(configured->retry_config().timeout, 5.0);
  EXPECT_TRUE(logs.contains(LogLevel::kWarning,
                            "client_config lifecycle settings are not applied by "
                            "'ScriptedDMInvoker' because it does not use PersistentClientMixin."));

  DMInvokerOptions empty_retry;
  empty_retry.retry_config = Json::object();
  // An empty retry mapping is a choice, not an omission: it leaves the timeout unset instead of
  // falling back to the default 30 seconds.
  EXPECT_FALSE(ScriptedDMInvoker::make({}, "dm-1", empty_retry)->retry_config().timeout);

  auto config = schema::ClientConfig::create();
  DMInvokerOptions same;
  same.client_config = config;
  // Compares pointers: a ready-made configuration object is kept as it is, not rebuilt.
  EXPECT_EQ(ScriptedDMInvoker::make({}, "dm-1", same)->client_config(), config);
  EXPECT_EQ(ScriptedDMInvoker::make({}, "")->model_name(), "");
}

TEST(DMInvokerPipelineTest, EmptyQuestionsFailBeforeAnything) {
  morv_core::LogCapture logs;
  morv_test::SpanRecorder spans;
  auto invoker = ScriptedDMInvoker::make();
  // Construction logs the beta notice, so the capture is emptied to leave only what the call
  // itself writes.
  logs.clear();
  EXPECT_EQ(morv_test::value_error_of([&] {
              // The list-valued trace attribute would cause a skip warning if it were looked at.
              // Empty logs and no spans therefore show that the question check comes before
              // tracing starts.
              morv_test::run(invoker->invoke("s", {}, std::nullopt, Json{{"bad", {1}}}));
            }),
            "`questions` must contain at least one question.");
  EXPECT_TRUE(logs.records().empty());
  EXPECT_TRUE(spans.spans().empty());
}

// One case of combining call hyperparameters, init-time defaults and the builtin configuration;
// `warns` tells whether a builtin key gets overwritten.
struct MergeRow {
  std::optional<Json> hyperparameters;
  Json defaults;
  Json builtin;
  Json merged;
  bool warns;
};

TEST(DMInvokerPipelineTest, ConfigurationMergeTable) {
  // Hyperparameters passed to the call replace the defaults as a whole: in the second row
  // `{"c":3}` drops `a`, and in the third an empty object leaves just the builtin `{"b":2}`.
  // Whichever set is chosen then goes on top of the builtin, so `b` ends as 9 in the last two
  // rows, with a warning whether the 9 came from the call or from the defaults.
  const std::vector<MergeRow> rows = {
      {std::nullopt, {{"a", 1}}, {{"b", 2}}, {{"b", 2}, {"a", 1}}, false},
      {Json{{"c", 3}}, {{"a", 1}}, {{"b", 2}}, {{"b", 2}, {"c", 3}}, false},
      {Json::object(), {{"a", 1}}, {{"b", 2}}, {{"b", 2}}, false},
      {Json{{"b", 9}}, {{"a", 1}}, {{"b", 2}}, {{"b", 9}}, true},
      {std::nullopt, {{"b", 9}}, {{"b", 2}}, {{"b", 9}}, true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    morv_core::LogCapture logs;
    DMInvokerOptions options;
    options.default_hyperparameters = rows[i].defaults;
    Script script;
    script.builtin = rows[i].builtin;
    auto invoker = ScriptedDMInvoker::make(script, "dm-1", options);
    invoke(*invoker, "s", rows[i].hyperparameters);
    // Comparing dumps also fixes the key order: builtin keys come first, as in `{"b":2,"a":1}` for
    // the first row.
    EXPECT_EQ(invoker->seen.at(0).hyperparameters->dump(), rows[i].merged.dump()) << "row " << i;
    EXPECT_EQ(logs.count(LogLevel::kWarning,
                         "The following config keys will overwrite the builtin config: {'b'}. "
                         "Please note that this may alter the behavior defined during init time."),
              rows[i].warns ? 1u : 0u)
        << "row " << i;
  }
}

struct AttachmentRow {
  std::string name;
  Script script;
  DMValue state;
  schema::DMQuestions questions;
  std::string error;  // empty: accepted
};

TEST(DMInvokerPipelineTest, AttachmentWalkPerLocation) {
  schema::AttachmentPtr uploaded =
      std::make_shared<schema::attachment::UploadedAttachment>("file-1", "openai");
  auto image = inline_attachment("image/png");
  Script images;
  images.state_inline = {AttachmentType::kImage};
  Script everything;
  // Fills all four sets with the four kinds, so a rejection under this script cannot be due to a
  // missing kind.
  everything.state_inline = everything.state_url = everything.question_inline =
      everything.question_url = {AttachmentType::kImage, AttachmentType::kDocument,
                                 AttachmentType::kAudio, AttachmentType::kVideo};
  Script url_images;
  url_images.state_url = {AttachmentType::kImage};
  // The rows cover where an attachment is found, however deeply nested, and how it is judged. The
  // part before the slash decides the kind: "application/pdf" is a document, and "image/" passes
  // with no subtype, while "image" without a slash is malformed. When the set that applies is
  // empty, an inline attachment gets the general refusal, but a URL attachment gets the
  // unsupported-type message with "None" as the supported list.
  const std::vector<AttachmentRow> rows = {
      {"nested in the state, empty sets",
       {},
       DMValue::Sequence{DMValue::Mapping{{"deep", DMValue::Sequence{image}}}},
       one_question(),
       "The 'ScriptedDMInvoker' does not support attachments in state content: " + image->repr() +
           "."},
      {"in criteria values",
       images,
       "s",
       {{"q", DMQuestion::choice("pick", DMValue::Mapping{{"a", image}, {"b", nullptr}})}},
       "The 'ScriptedDMInvoker' does not support attachments in question content: " +
           image->repr() + "."},
      {"state checked before questions",
       {},
       image,
       {{"q", DMQuestion::noul(DMValue::Sequence{"x", image})}},
       "The 'ScriptedDMInvoker' does not support attachments in state content: " + image->repr() +
           "."},
      {"uploaded with every set full", everything, DMValue::Sequence{uploaded}, one_question(),
       "The 'ScriptedDMInvoker' does not support uploaded attachments in state content."},
      {"no slash", everything, inline_attachment("image"), one_question(),
       "Attachment MIME type must have a valid type/subtype: 'image'."},
      {"bare slash counts as image", images, inline_attachment("image/"), one_question(), ""},
      {"pdf is a document", images, inline_attachment("application/pdf"), one_question(),
       "Unsupported attachment type in state content: document. Supported types: image."},
      {"font is no kind", everything, inline_attachment("font/woff2"), one_question(),
       "Unsupported attachment type in state content: font. Supported types: audio, document, "
       "image, video."},
      {"url only in the inline set", images, url_attachment("image/png"), one_question(),
       "Unsupported URL attachment type in state content: image. Supported types: None."},
      {"inline only in the url set", url_images, image, one_question(),
       "The 'ScriptedDMInvoker' does not support attachments in state content: " + image->repr() +
           "."},
      {"url in its set", url_images, url_attachment("image/jpeg"), one_question(), ""},
      {"text is never walked, keys never tested",
       {},
       DMValue::Mapping{{"image/png", "abc"}},
       one_question(),
       ""},
  };
  for (const AttachmentRow& row : rows) {
    auto invoker = ScriptedDMInvoker::make(row.script);
    EXPECT_EQ(morv_test::value_error_of(
                  [&] { morv_test::run(invoker->invoke(row.state, row.questions)); }),
              row.error.empty() ? "<no error>" : row.error)
        << row.name;
  }
}

TEST(DMInvokerPipelineTest, SpanAttributesAndErrorType) {
  morv_test::SpanRecorder spans;
  Script script;
  // The zero token counts are deliberate: a check for truthiness rather than presence would lose
  // them, and the span is expected to carry both.
  script.response = {{"answers", {{"q", {{"type", "refusal"}}}}},
                     {"usage", {{"input_tokens", 0}, {"output_tokens", 0}}},
                     {"metadata", {{"provider", "eu-1"}, {"is_byok", false}}}};
  auto invoker = ScriptedDMInvoker::make(script);
  morv_core::LogCapture logs;
  // Mixes a plain attribute, two that collide with names the pipeline sets itself, and a list,
  // which cannot become a span attribute.
  invoke(*invoker, "s", std::nullopt,
         Json{{"team", "x"},
              {"gen_ai.operation.name", "mine"},
              {"gen_ai.request.model", "mine"},
              {"list", {1, 2}}});
  EXPECT_TRUE(logs.contains(LogLevel::kWarning, "Skipping trace attribute 'list'"));
  EXPECT_TRUE(logs.contains(LogLevel::kInfo, "Invoking 'zududore/dm-1'"));
  // The provider hook sees the caller's values for the colliding names, with just the list
  // removed; the pipeline's own values win on the span alone.
  EXPECT_EQ(invoker->seen.at(0).trace_attributes->dump(),
            R"({"team":"x","gen_ai.operation.name":"mine","gen_ai.request.model":"mine"})");
  ASSERT_EQ(spans.spans().size(), 1u);
  const auto span = spans.spans()[0];
  EXPECT_EQ(span.name, "decisions dm-1");
  EXPECT_EQ(span.kind, platform::otel::SpanKind::kClient);
  // The caller's `team`, then operation, provider, model, response provider, the `is_byok` flag
  // and two token counts make eight. An exact count catches attributes that nobody asked for.
  EXPECT_EQ(span.attributes.size(), 8u);
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(span, "gen_ai.operation.name"), "decisions");
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(span, "gen_ai.provider.name"), "zududore");
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(span, "gen_ai.request.model"), "dm-1");
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(span, "morv.response.provider.name"), "eu-1");
  EXPECT_EQ(std::get<bool>(*span.attribute("morv.response.is_byok")), false);
  EXPECT_EQ(std::get<std::int64_t>(*span.attribute("gen_ai.usage.input_tokens")), 0);
  EXPECT_EQ(std::get<std::int64_t>(*span.attribute("gen_ai.usage.output_tokens")), 0);
  EXPECT_EQ(span.attribute("list"), nullptr);

  // A nameless model keeps the caller's model attribute; wrongly typed
  // metadata and absent usage set nothing.
  spans.clear();
  Script odd;
  // A number where text is expected and 1 where a boolean is expected: both are skipped rather
  // than converted.
  odd.response = {{"answers", {{"q", {{"type", "refusal"}}}}},
                  {"metadata", {{"provider", 5}, {"is_byok", 1}}}};
  auto nameless = ScriptedDMInvoker::make(odd, "");
  invoke(*nameless, "s", std::nullopt, Json{{"gen_ai.request.model", "mine"}});
  const auto bare = spans.spans().at(0);
  // With an empty model name the span name is the bare operation, without a trailing space.
  EXPECT_EQ(bare.name, "decisions");
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(bare, "gen_ai.request.model"), "mine");
  EXPECT_EQ(bare.attribute("morv.response.provider.name"), nullptr);
  EXPECT_EQ(bare.attribute("morv.response.is_byok"), nullptr);
  EXPECT_EQ(bare.attribute("gen_ai.usage.input_tokens"), nullptr);

  // A failed call records the error's class name and raises it.
  spans.clear();
  Script failing;
  failing.fail = [] { throw exceptions::ProviderRateLimitError({.message = "slow down"}); };
  auto refused = ScriptedDMInvoker::make(failing);
  EXPECT_THROW(invoke(*refused), exceptions::ProviderRateLimitError);
  // The span must be finished and recorded even though the call threw, with the error's class name
  // and no namespace.
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(spans.spans().at(0), "error.type"),
            "ProviderRateLimitError");
}

TEST(DMInvokerPipelineTest, DurationStampedOnlyWhenAbsent) {
  Script given;
  // Zero is a duration the provider gave, so it must survive; only an absent value is replaced by
  // the measured one.
  given.duration = 0.0;
  EXPECT_EQ(invoke(*ScriptedDMInvoker::make(given)).duration, 0.0);
  const DMOutput measured = invoke(*ScriptedDMInvoker::make());
  ASSERT_TRUE(measured.duration.has_value());
  EXPECT_GE(*measured.duration, 0.0);
}

TEST(DMInvokerPipelineTest, UnreadableResponseIsTheParseError) {
  // One body per way of being unreadable: an answer type that is not accepted, a `noul` value of
  // 1.5, a negative token count next to a valid answer, and no answers at all. The third shows
  // that usage is parsed within the same error handling as the answers.
  const std::vector<Json> responses = {
      Json{{"answers", {{"q", {{"type", "predicate"}, {"probability", 0.5}}}}}},
      Json{{"answers", {{"q", {{"type", "noul"}, {"noul", 1.5}}}}}},
      Json{{"answers", {{"q", {{"type", "noul"}, {"noul", 0.5}}}}},
           {"usage", {{"input_tokens", -1}}}},
      Json{{"nothing", true}},
  };
  for (const Json& response : responses) {
    Script script;
    script.response = response;
    auto invoker = ScriptedDMInvoker::make(script);
    try {
      invoke(*invoker);
      // Reached if the call returns normally. It records a failure without throwing, so the
      // remaining bodies are still tried.
      ADD_FAILURE() << "no error for " << response.dump();
    } catch (const exceptions::InvokerRuntimeError& error) {
      EXPECT_NE(std::string(error.what()).find("Failed to parse decisions model output."),
                std::string::npos);
      try {
        // The parse error must carry the original exception nested inside. `rethrow_if_nested`
        // does nothing when there is none, so reaching the next line means the cause was lost.
        std::rethrow_if_nested(error);
        ADD_FAILURE() << "no cause for " << response.dump();
      } catch (const std::exception& cause) {
        EXPECT_FALSE(std::string(cause.what()).empty());
      }
    }
  }
}

TEST(DMInvokerPipelineTest, BaseFormattingHooks) {
  auto invoker = ScriptedDMInvoker::make();
  // "z" is placed before "a" on purpose: the dump must keep the order the questions were given in,
  // which sorted keys would break. Criteria that were not given appear as null rather than being
  // left out.
  const schema::DMQuestions questions = {{"z", DMQuestion::noul("last")},
                                         {"a", DMQuestion::noul("first")}};
  EXPECT_EQ(invoker->_format_questions(questions).dump(),
            R"({"z":{"type":"noul","instructions":"last","criteria":null},)"
            R"("a":{"type":"noul","instructions":"first","criteria":null}})");
  EXPECT_EQ(invoker->_format_state(DMValue::Mapping{{"n", 1}}).dump(), R"({"n":1})");
}

}  // namespace
}  // namespace morv_inference::dm_invoker::pipeline_test
