/*
 * Tests the shared path that BaseEMInvoker builds around a provider call, with a scripted hook in
 * place of a server. A test picks options and a Script, builds a ScriptedEMInvoker through make
 * and runs a call; the base class checks, flattens, truncates, retries, fuses and translates
 * errors around the hook. The hook records what it receives, and the assertions compare those
 * records with the returned vectors, the captured log lines and the finished spans. Log captures
 * and span recorders are created before the calls they observe.
 */
#include "morv_inference/em_invoker/em_invoker.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <functional>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/em_invoker/vector_fuser/sum_vector_fuser.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/run.hpp"
#include "tests/support/span_recorder.hpp"

namespace morv_inference::em_invoker {
namespace {

using morv_core::Json;
using morv_core::LogLevel;
using schema::AttachmentPtr;
using schema::AttachmentType;
using schema::EMTuple;
using schema::ModelId;
using schema::ModelProvider;

// A provider hook that answers one vector per item, {position, text length},
// and records what the road handed it. Unit tests of the road above the
// provider call; the provider invokers are tested against loopback servers.
struct Script {
  // Empty by default, so an invoker made without a script accepts texts only.
  std::set<AttachmentType> supported = {};
  // When true, a tuple is handed to _invoke as one item and needs no vector fuser.
  bool mix = false;
  // Replaces the answer when set.
  std::function<std::vector<Vector>(const std::vector<FormattedContent>&)> answer = {};
};

// Test double with public records: tests read list_flags, calls and hyperparameters after a call
// to see what the base class passed down.
class ScriptedEMInvoker : public BaseEMInvoker {
 public:
  static std::shared_ptr<ScriptedEMInvoker> make(EMInvokerOptions options = {}, Script script = {},
                                                 ModelId model_id = {ModelProvider::kOpenAI,
                                                                     "text-embedding-3-small"}) {
    auto invoker = std::shared_ptr<ScriptedEMInvoker>(
        new ScriptedEMInvoker(std::move(model_id), std::move(options)));
    // The script is stored before init runs, so anything init reads through the virtual overrides
    // already sees the scripted values.
    invoker->script_ = std::move(script);
    return init(invoker);
  }

  std::string class_name() const override { return "ScriptedEMInvoker"; }
  const std::set<AttachmentType>& _supported_attachments() const override {
    return script_.supported;
  }
  bool _mix_modalities() const override { return script_.mix; }

  // Hands the hyperparameters back unchanged, so what _invoke records is exactly what the base
  // class chose.
  Json _format_hyperparameters(Json hyperparameters, bool is_list_input) const override {
    list_flags.push_back(is_list_input);
    return hyperparameters;
  }

  // Mutable because the const override _format_hyperparameters appends to it.
  mutable std::vector<bool> list_flags;
  std::vector<std::vector<FormattedContent>> calls;
  std::vector<Json> hyperparameters;

 protected:
  using BaseEMInvoker::BaseEMInvoker;

  boost::asio::awaitable<std::vector<Vector>> _invoke(const std::vector<FormattedContent>& content,
                                                      const Json& hyperparameters) override {
    // Recorded before the answer is produced, so an attempt whose scripted answer throws still
    // leaves an entry.
    calls.push_back(content);
    // The parameter hides the member of the same name, so the member needs the explicit this.
    this->hyperparameters.push_back(hyperparameters);
    if (script_.answer) {
      co_return script_.answer(content);
    }
    std::vector<Vector> vectors;
    for (std::size_t i = 0; i < content.size(); ++i) {
      const auto* item = std::get_if<EMContent>(&content[i]);
      // Two variants are nested here: the item must hold an EMContent, and that must hold a
      // string. Anything else leaves a null pointer and scores 100, so "bbb" at position 1 gives
      // {1, 3} and an image there gives {1, 100}. The length is in bytes, not code points.
      const auto* text = item ? std::get_if<std::string>(item) : nullptr;
      vectors.push_back({static_cast<double>(i), text ? static_cast<double>(text->size()) : 100.0});
    }
    co_return vectors;
  }

 private:
  Script script_;
};

// Data, name and extension stay those of a PNG whatever MIME type is passed, so a test that passes
// "application/pdf" and sees "document" knows that the MIME type decided the kind.
AttachmentPtr attachment(std::string mime_type) {
  return std::make_shared<schema::attachment::Attachment>("\x89PNG", "a.png", std::move(mime_type),
                                                          ".png");
}

// Both gets throw when the item is not a text, so a wrong kind fails the test instead of reading
// as an empty string.
std::string text_of(const FormattedContent& item) {
  return std::get<std::string>(std::get<EMContent>(item));
}

// Runs the awaitable and returns the message of the expected Error, which the caller names while
// Awaitable is deduced. An exception of another type is not caught and fails the test.
template <class Error, class Awaitable>
std::string failure(Awaitable awaitable) {
  try {
    morv_test::run(std::move(awaitable));
  } catch (const Error& error) {
    return error.what();
  }
  // A marker rather than an empty string, so that a call that succeeded cannot be confused with an
  // error that has no message.
  return "<no error>";
}

TEST(EMInvokerRoadTest, SingleAndListFormsKeepOrderAndPickHyperparameters) {
  EMInvokerOptions options;
  options.default_hyperparameters = Json{{"dimensions", 8}};
  auto invoker = ScriptedEMInvoker::make(options);
  morv_core::LogCapture logs;

  auto one = morv_test::run(invoker->invoke(EMContent("hello")));
  EXPECT_EQ(std::get<Vector>(one), (Vector{0, 5}));
  auto many = morv_test::run(invoker->invoke_many({"a", "bbb"}, Json::object()));
  EXPECT_EQ(many, (std::vector<Vector>{{0, 1}, {1, 3}}));
  // invoke with a single content reports false and invoke_many reports true, in call order.
  EXPECT_EQ(invoker->list_flags, (std::vector<bool>{false, true}));
  // Absent: a copy of the defaults; given (even empty): the caller's own.
  EXPECT_EQ(invoker->hyperparameters[0], (Json{{"dimensions", 8}}));
  EXPECT_EQ(invoker->hyperparameters[1], Json::object());
  EXPECT_EQ(logs.messages(LogLevel::kInfo).front(), "Invoking 'openai/text-embedding-3-small'");

  // An empty list reaches the provider as one.
  EXPECT_TRUE(morv_test::run(invoker->invoke_many({})).empty());
  EXPECT_TRUE(invoker->calls.back().empty());
}

TEST(EMInvokerRoadTest, LogLineNeverShowsTheBaseUrl) {
  auto invoker = ScriptedEMInvoker::make(
      {}, {}, {ModelProvider::kOpenAI, "m", "https://user:pw@internal.example/v1"});
  morv_core::LogCapture logs;
  morv_test::run(invoker->invoke_one("x"));
  EXPECT_EQ(logs.messages(LogLevel::kInfo).front(), "Invoking 'openai/m'");
  // The full identifier keeps the base URL with its user part, which is why the log line has to be
  // built from provider and model name alone.
  EXPECT_EQ(invoker->model_id(), "openai/https://user:pw@internal.example/v1:m");
}

TEST(EMInvokerRoadTest, CapabilityChecksWithTheirMessages) {
  auto text_only = ScriptedEMInvoker::make();
  auto url = std::make_shared<schema::attachment::URLAttachment>();
  url->url = "https://example.com/a.png";
  url->mime_type = "image/png";
  // The list holds a tuple as well as attachments, and the attachment message wins. It prints the
  // offending attachments from the plain one at the front to the URL one at the end.
  const std::string attachments = failure<morv_core::ValueError>(text_only->invoke_many(
      {"a", attachment("image/png"), EMTuple{"b", attachment("image/png")}, AttachmentPtr(url)}));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // message begins with this text.
  EXPECT_EQ(attachments.rfind("The 'ScriptedEMInvoker' does not support attachments: "
                              "[Attachment(",
                              0),
            0u)
      << attachments;
  EXPECT_NE(attachments.find(", URLAttachment(url='https://example.com/a.png'"), std::string::npos);
  // Two texts in a tuple already count as mixed modalities when there is neither a fuser nor
  // native support.
  EXPECT_EQ(failure<morv_core::ValueError>(text_only->invoke_many({EMTuple{"a", "b"}})),
            "The 'ScriptedEMInvoker' does not support mixed modalities. Please provide a vector "
            "fuser to embed mixed modality contents.");

  // With a fuser the tuple itself is accepted, so the check moves on to its members and the
  // message now names the image type.
  EMInvokerOptions with_fuser;
  with_fuser.vector_fuser = schema::VectorFuserType::kSum;
  EXPECT_EQ(failure<morv_core::ValueError>(
                ScriptedEMInvoker::make(with_fuser)
                    ->invoke_many({EMTuple{"caption", attachment("image/png")}})),
            "Unsupported attachment type: image. Supported types: None.");

  // Once at least one type is supported, the error names the refused type and lists the supported
  // ones. The type is the part of the MIME type before the slash for fonts, but "document" for a
  // PDF.
  auto images = ScriptedEMInvoker::make({}, {.supported = {AttachmentType::kImage}});
  EXPECT_EQ(failure<morv_core::ValueError>(images->invoke_many({attachment("application/pdf")})),
            "Unsupported attachment type: document. Supported types: image.");
  EXPECT_EQ(failure<morv_core::ValueError>(images->invoke_many({attachment("font/woff")})),
            "Unsupported attachment type: font. Supported types: image.");
  // A MIME type without a slash, or with two as below, has no usable type part and is refused; the
  // wording of that error is left open.
  EXPECT_NE(failure<morv_core::ValueError>(images->invoke_many({attachment("imagepng")})),
            "<no error>");
  EXPECT_NE(failure<morv_core::ValueError>(images->invoke_many({attachment("a/b/c")})),
            "<no error>");
  // A null pointer is reported as None rather than dereferenced.
  EXPECT_EQ(failure<morv_core::ValueError>(images->invoke_many({AttachmentPtr()})),
            "Content must be a string or Attachment. Invalid content: None.");
  // Text files and unknown binary data count as documents too, not just the PDF.
  auto documents = ScriptedEMInvoker::make({}, {.supported = {AttachmentType::kDocument}});
  for (const char* mime : {"application/pdf", "text/csv", "application/octet-stream"}) {
    EXPECT_EQ(morv_test::run(documents->invoke_many({attachment(mime)})).size(), 1u) << mime;
  }
  // None of the refused calls reached the provider hook, so the checks run before it.
  EXPECT_TRUE(text_only->calls.empty());
}

TEST(EMInvokerRoadTest, FusionFollowsTheBlueprint) {
  EMInvokerOptions options;
  options.vector_fuser = schema::VectorFuserType::kSum;
  auto invoker = ScriptedEMInvoker::make(options, {.supported = {AttachmentType::kImage}});
  // Five inputs flatten to six items. "t11" at position 2 gives {2, 3} and its image at position 3
  // gives {3, 100}, which sum to {5, 103} in place 2. The tuple with one member keeps its vector
  // {5, 100}.
  auto vectors = morv_test::run(
      invoker->invoke_many({"t0", attachment("image/png"), EMTuple{"t11", attachment("image/png")},
                            "t2222", EMTuple{attachment("image/png")}}));
  // Flattened: t0, i0, t11, i1, t2222, i2 at positions 0..5.
  EXPECT_EQ(vectors, (std::vector<Vector>{{0, 2}, {1, 100}, {2 + 3, 3 + 100}, {4, 5}, {5, 100}}));
  // All the members travel in one provider call; fusion happens on its answer, not through a call
  // per tuple.
  ASSERT_EQ(invoker->calls.size(), 1u);
  EXPECT_EQ(invoker->calls[0].size(), 6u);

  // The single form of a tuple gives one fused vector.
  EXPECT_EQ(std::get<Vector>(morv_test::run(invoker->invoke(EMContent(EMTuple{"ab", "c"})))),
            (Vector{1, 3}));

  // An empty tuple's fusion fails, and the failure is translated.
  EXPECT_THROW(morv_test::run(invoker->invoke_many({EMTuple{}})), exceptions::BaseInvokerError);
}

TEST(EMInvokerRoadTest, NativeTuplesReachTheProviderWhole) {
  // No fuser is set, yet the tuple passes because mix is true. The scripted answer returns one
  // vector per item, as the count of vectors is checked against the count of items.
  auto invoker = ScriptedEMInvoker::make(
      {}, {.supported = {AttachmentType::kImage}, .mix = true, .answer = [](const auto& content) {
             return std::vector<Vector>(content.size(), Vector{1.0});
           }});
  morv_test::run(invoker->invoke_many({EMTuple{"a", attachment("image/png")}}));
  const auto& item = std::get<EMContent>(invoker->calls[0][0]);
  EXPECT_EQ(std::get<EMTuple>(item).size(), 2u);
}

TEST(EMInvokerRoadTest, TruncationCountsCodePointsAndLogs) {
  EMInvokerOptions right;
  right.truncation_config = Json{{"max_length", 3}};
  auto invoker = ScriptedEMInvoker::make(right);
  morv_core::LogCapture logs;
  // "héllo" is five code points but six bytes in UTF-8. Keeping three code points gives "hél",
  // whereas three bytes would end at "hé".
  morv_test::run(invoker->invoke_many({"héllo", "abc"}));
  EXPECT_EQ(text_of(invoker->calls[0][0]), "hél");
  EXPECT_EQ(text_of(invoker->calls[0][1]), "abc");
  // Just one line, because "abc" is exactly at the limit and is neither cut nor logged.
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Truncating"), 1u);
  EXPECT_TRUE(
      logs.contains(LogLevel::kInfo, "Truncating 5 characters, keeping the first 3 characters."));

  EMInvokerOptions left;
  // LEFT names the side that is cut away, so the end of the text survives.
  left.truncation_config = Json{{"max_length", 2}, {"truncate_side", "LEFT"}};
  // The fuser is needed for the tuple to be accepted at all. Each member is then truncated by
  // itself: "日本語" loses its first character, while "ab" already fits.
  left.vector_fuser = schema::VectorFuserType::kAverage;
  auto keep_end = ScriptedEMInvoker::make(left);
  morv_test::run(keep_end->invoke_many({EMTuple{"日本語", "ab"}}));
  EXPECT_EQ(text_of(keep_end->calls[0][0]), "本語");
  EXPECT_TRUE(
      logs.contains(LogLevel::kInfo, "Truncating 3 characters, keeping the last 2 characters."));
}

TEST(EMInvokerRoadTest, ContentPolicyActsBeforeTruncation) {
  EMInvokerOptions options;
  // The policy raises above a size of two, while truncation would cut every text to one. "abc" can
  // fail only if the policy sees the text before it is cut.
  options.content_policy =
      Json{{"text", Json::array({{{"max_size", 2}, {"on_violation", "raise"}}})}};
  options.truncation_config = Json{{"max_length", 1}};
  auto invoker = ScriptedEMInvoker::make(options);
  EXPECT_NE(failure<morv_core::ValueError>(invoker->invoke_many({"abc"})), "<no error>");
  EXPECT_TRUE(invoker->calls.empty());
  // Two characters are still within the policy, so the text passes it and is then cut to "a".
  morv_test::run(invoker->invoke_many({"ab"}));
  EXPECT_EQ(text_of(invoker->calls[0][0]), "a");
}

TEST(EMInvokerRoadTest, OneSpanCoversEveryAttempt) {
  morv_test::SpanRecorder spans;
  EMInvokerOptions options;
  // One retry allows two attempts, and a zero base delay lets the second follow without a wait.
  options.retry_config = Json{{"max_retries", 1}, {"base_delay", 0.0}, {"timeout", 5.0}};
  int attempts = 0;
  auto invoker = ScriptedEMInvoker::make(options, {.answer = [&attempts](const auto& content) {
                                           // Only the first attempt fails. The counter is captured
                                           // by reference and outlives the run, so the test can
                                           // read it afterwards.
                                           if (++attempts == 1) {
                                             platform::RawProviderErrorInfo info;
                                             info.class_path = "openai.InternalServerError";
                                             info.status_code = 500;
                                             info.message = "boom";
                                             throw platform::RawProviderError(std::move(info));
                                           }
                                           return std::vector<Vector>(content.size(), Vector{1.0});
                                         }});
  // The last argument carries the caller's span attributes. The string "team" is copied to the
  // span, the array "tags" is dropped, and the caller's "gen_ai.operation.name" does not replace
  // the one the invoker sets.
  morv_test::run(invoker->invoke_many(
      {"a"}, std::nullopt,
      Json{{"team", "x"}, {"tags", Json::array({1})}, {"gen_ai.operation.name", "mine"}}));
  EXPECT_EQ(attempts, 2);
  const auto finished = spans.spans();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].name, "embeddings text-embedding-3-small");
  EXPECT_EQ(finished[0].kind, platform::otel::SpanKind::kClient);
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(finished[0], "gen_ai.operation.name"),
            "embeddings");
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(finished[0], "gen_ai.provider.name"), "openai");
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(finished[0], "team"), "x");
  EXPECT_EQ(finished[0].attribute("tags"), nullptr);
  // The failed first attempt leaves no error mark, since the call as a whole succeeded.
  EXPECT_EQ(finished[0].attribute("error.type"), nullptr);

  // Without a model name the span is named by the operation alone, and the model attribute is left
  // out instead of being set to an empty text.
  auto nameless = ScriptedEMInvoker::make({}, {}, {ModelProvider::kAzureOpenAI});
  morv_test::run(nameless->invoke_one("a"));
  EXPECT_EQ(spans.spans().back().name, "embeddings");
  EXPECT_EQ(spans.spans().back().attribute("gen_ai.request.model"), nullptr);
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(spans.spans().back(), "gen_ai.provider.name"),
            "azure.ai.openai");
}

TEST(EMInvokerRoadTest, FailuresAreTranslatedOrKeptAndTyped) {
  morv_test::SpanRecorder spans;
  // Turns a function that throws into a scripted answer. The return after it gives the lambda the
  // result type that the answer needs.
  const auto failing = [](std::function<void()> raise) {
    return ScriptedEMInvoker::make({}, {.answer = [raise](const auto&) {
                                     raise();
                                     return std::vector<Vector>{};
                                   }});
  };
  auto raw = failing([] {
    platform::RawProviderErrorInfo info;
    info.class_path = "openai.RateLimitError";
    info.status_code = 429;
    info.message = "slow down";
    throw platform::RawProviderError(std::move(info));
  });
  EXPECT_THROW(morv_test::run(raw->invoke_one("a")), exceptions::ProviderRateLimitError);
  // The span carries the type of the translated error that the caller receives, not the raw one,
  // so translation has to happen before the span ends.
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(spans.spans().back(), "error.type"),
            "ProviderRateLimitError");
  EXPECT_EQ(spans.spans().back().status, platform::otel::StatusCode::kError);

  // An error that is already one of the invoker's own passes through with its type intact.
  auto own = failing([] { throw exceptions::ModelNotFoundError({.message = "gone"}); });
  EXPECT_THROW(morv_test::run(own->invoke_one("a")), exceptions::ModelNotFoundError);
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(spans.spans().back(), "error.type"),
            "ModelNotFoundError");

  // Cancellation must reach the caller as the original system_error, so that it is not taken for a
  // provider failure. Only the span gives it a name of its own.
  auto cancelled =
      failing([] { throw boost::system::system_error(boost::asio::error::operation_aborted); });
  EXPECT_THROW(morv_test::run(cancelled->invoke_one("a")), boost::system::system_error);
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(spans.spans().back(), "error.type"),
            "CancelledError");
}

TEST(EMInvokerRoadTest, AnswersThatDoNotMatchTheInputsAreProviderErrors) {
  const auto answering = [](std::vector<Vector> answer) {
    return ScriptedEMInvoker::make({}, {.answer = [answer](const auto&) { return answer; }});
  };
  // One vector for two inputs is too few; the next case has one too many. Neither can be matched
  // to its inputs by position.
  EXPECT_THROW(morv_test::run(answering({{1.0}})->invoke_many({"a", "b"})),
               exceptions::ProviderInternalError);
  EXPECT_THROW(morv_test::run(answering({{1.0}, {2.0}})->invoke_many({"a"})),
               exceptions::ProviderInternalError);
  // The count is right here, but the only vector has no components, which is refused as well.
  EXPECT_THROW(morv_test::run(answering({{}})->invoke_many({"a"})),
               exceptions::ProviderInternalError);
}

TEST(EMInvokerConstructionTest, OptionsAreNormalised) {
  EMInvokerOptions mapping;
  mapping.vector_fuser = Json{{"type", "average"}, {"weights", Json::array({1, 3})}};
  auto invoker = ScriptedEMInvoker::make(mapping);
  ASSERT_NE(invoker->vector_fuser(), nullptr);
  EXPECT_EQ(invoker->vector_fuser()->class_name(), "AverageVectorFuser");
  // The caller's mapping still has both "type" and "weights", so reading the type must not take it
  // out of the options passed in.
  EXPECT_EQ(std::get<Json>(*mapping.vector_fuser).size(), 2u);

  EMInvokerOptions untyped;
  untyped.vector_fuser = Json{{"weights", Json::array({1})}};
  try {
    ScriptedEMInvoker::make(untyped);
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "Missing the 'type' key in the vector fuser configuration.");
  }

  morv_core::RetryConfig with_translator = morv_core::RetryConfig::with_timeout(5.0);
  with_translator.error_translators.push_back([](const std::exception_ptr& e) { return e; });
  EMInvokerOptions retry;
  retry.retry_config = with_translator;
  // The invoker adds its own translator to the one given. It does so on a copy, as the next check
  // finds the caller's configuration still holding one.
  EXPECT_EQ(ScriptedEMInvoker::make(retry)->retry_config().error_translators.size(), 2u);
  EXPECT_EQ(with_translator.error_translators.size(), 1u);
  // Without a retry configuration the timeout is 30.
  EXPECT_EQ(ScriptedEMInvoker::make()->retry_config().timeout, 30.0);

  morv_core::LogCapture logs;
  EMInvokerOptions client;
  client.client_config = Json::object({{"lifecycle", "persistent"}});
  auto ignored = ScriptedEMInvoker::make(client);
  EXPECT_EQ(logs.count(LogLevel::kWarning,
                       "client_config is not supported by 'ScriptedEMInvoker'. Ignoring "
                       "client_config."),
            1u);
  // Ignored means that it has no effect on calls: the configuration is still parsed and can be
  // read back, and the invoker goes on working.
  EXPECT_EQ(ignored->client_config()->lifecycle(), schema::ClientLifecycle::kPersistent);
  EXPECT_EQ(morv_test::run(ignored->invoke_one("ab")), (Vector{0, 2}));
}

}  // namespace
}  // namespace morv_inference::em_invoker
