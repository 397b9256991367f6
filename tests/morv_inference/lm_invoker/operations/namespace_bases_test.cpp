/*
 * Checks the behaviour that the batch, file, data store and prompt namespaces share across
 * providers. An EchoInvoker without provider support shows how the base forms refuse each
 * operation, while ScriptedBatch overrides create, status and retrieve so that the inherited
 * invoke loop can be run against a chosen series of statuses. The batch tests count the calls that
 * reach the overrides to show when polling stops and whether a job was created. The prompt tests
 * follow one builder through build, invoke and clear on the same invoker.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"
#include "morv_inference/prompt_builder/prompt_builder.hpp"
#include "tests/support/echo_invoker.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::exceptions::InvokerRuntimeError;
using morv_inference::exceptions::OperationUnsupportedError;
using morv_inference::lm_invoker::BaseLMInvoker;
using morv_inference::lm_invoker::operations::BatchOperations;
using morv_inference::lm_invoker::operations::BatchRequests;
using morv_inference::lm_invoker::operations::BatchResults;
using morv_inference::schema::AttachmentStore;
using morv_inference::schema::BatchStatus;
using morv_inference::schema::LMOutput;
using morv_inference::schema::attachment::Attachment;
using morv_inference::schema::attachment::UploadedAttachment;

// The text of the OperationUnsupportedError an awaited operation raises, with
// its class name; "" when it raises nothing.
template <class Awaitable>
std::pair<std::string, std::string> unsupported(Awaitable operation) {
  try {
    // Just the one error type is caught below; another kind of exception leaves the helper and
    // fails the calling test.
    morv_test::run(std::move(operation));
  } catch (const OperationUnsupportedError& error) {
    return {error.message(), error.class_name()};
  }
  // Empty strings cannot match the expected text, so an operation that succeeds by mistake shows
  // up as a failed comparison in the caller.
  return {"", ""};
}

TEST(OperationNamespaces, BaseFormsRefuseEveryOperationWithTheInvokersClassName) {
  auto invoker = morv_test::EchoInvoker::create("openai/gpt-5-nano");
  const Attachment file = *Attachment::from_bytes("hello");
  const UploadedAttachment stored("file-1", "openai");
  const AttachmentStore store = AttachmentStore::create("vs_1", "openai");
  // Each row runs its operation while the table is being built; the loop below merely compares.
  // The expected names are the public ones, so delete_ is reported as `file.delete()`.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {unsupported(invoker->batch().create({})), "`batch.create()`"},
      {unsupported(invoker->batch().status("b")), "`batch.status()`"},
      {unsupported(invoker->batch().retrieve("b")), "`batch.retrieve()`"},
      {unsupported(invoker->batch().list()), "`batch.list()`"},
      {unsupported(invoker->batch().cancel("b")), "`batch.cancel()`"},
      {unsupported(invoker->file().upload(file)), "`file.upload()`"},
      {unsupported(invoker->file().list()), "`file.list()`"},
      {unsupported(invoker->file().delete_(stored)), "`file.delete()`"},
      {unsupported(invoker->file().retrieve("file-1")), "`file.retrieve()`"},
      {unsupported(invoker->file().download("file-1")), "`file.download()`"},
      {unsupported(invoker->data_store().create()), "`data_store.create()`"},
      {unsupported(invoker->data_store().list()), "`data_store.list()`"},
      {unsupported(invoker->data_store().delete_(store)), "`data_store.delete()`"},
      {unsupported(invoker->data_store().add_file(store, file)), "`data_store.add_file()`"},
  };
  for (const auto& [raised, operation] : cases) {
    // For the first row the full text is "[EchoInvoker] 'EchoInvoker' does not support
    // `batch.create()`."
    EXPECT_EQ(raised.first, "[EchoInvoker] 'EchoInvoker' does not support " + operation + ".");
    EXPECT_EQ(raised.second, "EchoInvoker");
  }
  EXPECT_TRUE(invoker->batch().supported_methods().empty());
  EXPECT_TRUE(invoker->file().supported_methods().empty());
  EXPECT_TRUE(invoker->data_store().supported_methods().empty());
  // Repeated calls must yield the same object, which lets callers keep a reference to a namespace.
  EXPECT_EQ(&invoker->file(), &invoker->file());
}

TEST(OperationNamespaces, BatchInvokeWithoutSupportLogsOnceAndRaisesTheUnsupportedError) {
  auto invoker = morv_test::EchoInvoker::create("openai/gpt-5-nano");
  morv_core::LogCapture capture;
  BatchRequests requests{{"a", std::string("Hi")}};
  EXPECT_THROW(morv_test::run(invoker->batch().invoke(requests)), OperationUnsupportedError);
  // Invoke passes through other batch operations, so the count guards against the same failure
  // being logged at more than one level. The error type stays the unsupported one and is not
  // wrapped.
  EXPECT_EQ(capture.count(LogLevel::kError, "LM batch invocation failed:\n"), 1u);
}

// A provider class whose job answers with a scripted series of statuses.
class ScriptedBatch : public BatchOperations {
 public:
  // The statuses must hold at least one entry, because status reads the front without checking for
  // an empty queue.
  ScriptedBatch(BaseLMInvoker& invoker, std::deque<BatchStatus> statuses)
      : BatchOperations(invoker), statuses_(std::move(statuses)) {}

  boost::asio::awaitable<std::string> create(BatchRequests, std::optional<Json>) override {
    ++creates;
    co_return "job-1";
  }
  boost::asio::awaitable<BatchStatus> status(std::string) override {
    ++status_requests;
    // The value is copied before the pop, since pop_front destroys the element.
    const BatchStatus next = statuses_.front();
    // The last status is kept and repeats for good. A script of {kInProgress} therefore describes
    // a job that never finishes.
    if (statuses_.size() > 1) {
      statuses_.pop_front();
    }
    co_return next;
  }
  boost::asio::awaitable<BatchResults> retrieve(std::string batch_id, Json) override {
    retrieved_id = batch_id;
    BatchResults results;
    results.set("a", LMOutput::create());
    co_return results;
  }

  int creates = 0;
  int status_requests = 0;
  // Stays empty until retrieve runs, which lets a test prove that no results were fetched.
  std::string retrieved_id;

 private:
  std::deque<BatchStatus> statuses_;
};

// Of the statuses tried here, kInProgress alone keeps the loop going: kFinished leads to retrieve,
// while kCanceling and kUnknown end it with an error.
TEST(BatchInvoke, PollsUntilFinishedWithinItsIterationLimit) {
  struct Case {
    std::deque<BatchStatus> statuses;
    // An empty value means no limit. Such rows must script a status that ends the loop, or the
    // test would not return.
    std::optional<long long> max_iterations;
    int expected_status_requests;
    std::string expected_error;  // "" for a run that retrieves
  };
  // The first row has no limit and reads in progress, in progress, finished, which makes 3
  // requests. A limit of 1 allows one read, and reaching it while the job is still in progress is
  // an error. Limits of 0 and -3 allow no read at all, and the message repeats the limit as given.
  const std::vector<Case> cases = {
      {{BatchStatus::kInProgress, BatchStatus::kInProgress, BatchStatus::kFinished}, {}, 3, ""},
      {{BatchStatus::kFinished}, 1, 1, ""},
      {{BatchStatus::kInProgress},
       1,
       1,
       "Batch 'job-1' reached the maximum number of iterations: 1."},
      {{BatchStatus::kInProgress},
       0,
       0,
       "Batch 'job-1' reached the maximum number of iterations: 0."},
      {{BatchStatus::kInProgress},
       -3,
       0,
       "Batch 'job-1' reached the maximum number of iterations: -3."},
      {{BatchStatus::kInProgress, BatchStatus::kCanceling},
       {},
       2,
       "Batch 'job-1' ended with status: <BatchStatus.CANCELING: 'canceling'>"},
      {{BatchStatus::kUnknown},
       {},
       1,
       "Batch 'job-1' ended with status: <BatchStatus.UNKNOWN: 'unknown'>"},
  };
  for (const Case& c : cases) {
    auto invoker = morv_test::EchoInvoker::create("openai/gpt-5-nano");
    // A fresh object for each row starts the counters at zero and the script at its beginning.
    ScriptedBatch batch(*invoker, c.statuses);
    std::string error;
    try {
      // The interval of 0.0 lets the polls follow each other without a pause.
      BatchResults results = morv_test::run(
          batch.invoke({{"a", std::string("Hi")}}, std::nullopt, 0.0, c.max_iterations));
      EXPECT_EQ(results.size(), 1u);
      EXPECT_EQ(batch.retrieved_id, "job-1");
    } catch (const InvokerRuntimeError& raised) {
      error = raised.message();
      // A run that ends in an error must not have asked for results.
      EXPECT_TRUE(batch.retrieved_id.empty());
    }
    // The string is still empty when invoke returned normally, so this one comparison covers both
    // outcomes.
    EXPECT_EQ(error, c.expected_error);
    // The job is created before the limit is looked at, so even a limit of 0 or -3 leaves one job
    // behind.
    EXPECT_EQ(batch.creates, 1);
    EXPECT_EQ(batch.status_requests, c.expected_status_requests);
  }
}

TEST(BatchInvoke, RefusesAnIntervalThatIsNegativeOrNotANumber) {
  auto invoker = morv_test::EchoInvoker::create("openai/gpt-5-nano");
  ScriptedBatch batch(*invoker, {BatchStatus::kFinished});
  // NaN needs its own case: each ordered comparison with it is false, so a plain test for less
  // than zero would let it through.
  for (double interval : {-1.0, std::nan("")}) {
    EXPECT_THROW(morv_test::run(batch.invoke({}, std::nullopt, interval)), morv_core::ValueError);
  }
  // The interval is checked before the job is created, so a refused call starts nothing at the
  // provider.
  EXPECT_EQ(batch.creates, 0);
}

TEST(BatchInvoke, AnUnknownProviderStatusWarnsAndMapsToUnknown) {
  auto invoker = morv_test::EchoInvoker::create("openai/gpt-5-nano");
  // The using declarations make the mapping function callable from the test and inherit the base
  // constructor.
  struct Probe : BatchOperations {
    using BatchOperations::_map_batch_status;
    using BatchOperations::BatchOperations;
  } probe(*invoker);
  morv_core::LogCapture capture;
  const morv_inference::lm_invoker::operations::BatchStatusMap table{
      {"ended", BatchStatus::kFinished}};
  EXPECT_EQ(probe._map_batch_status("ended", table), BatchStatus::kFinished);
  EXPECT_EQ(probe._map_batch_status("paused", table), BatchStatus::kUnknown);
  // Both lookups ran under this capture, so the single entry also shows that the known status
  // "ended" gave no warning.
  EXPECT_EQ(capture.messages(LogLevel::kWarning),
            std::vector<std::string>{
                "Found unknown processing status: 'paused'. Assigning 'BatchStatus.UNKNOWN'."});
}

TEST(BatchResultsMapping, ASecondOutputForAKeyReplacesTheFirstInPlace) {
  BatchResults results;
  results.set("a", LMOutput::create());
  // A missing key is a key of its own and does not collide with "a".
  results.set(std::nullopt, LMOutput::create());
  results.set("a", LMOutput::create({}, std::nullopt, 1.5));
  // Three calls leave two entries: the second "a" keeps position 0 and brings its duration of 1.5,
  // and the entry without a key stays behind it.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results.entries()[0].first, "a");
  EXPECT_EQ(results.entries()[0].second.duration, 1.5);
  EXPECT_NE(results.find(std::nullopt), nullptr);
}

TEST(PromptOperations, BuildInvokeAndClearThroughTheInvoker) {
  auto invoker = morv_test::EchoInvoker::create("openai/gpt-5-nano");
  auto& prompt = invoker->prompt();
  EXPECT_EQ(prompt.supported_methods(),
            (morv_inference::lm_invoker::operations::SupportedMethods{"build", "clear", "invoke"}));
  // The null builder selects the second way of building, from templates.
  BaseLMInvoker& built = prompt.build(
      nullptr, {.system_template = "You are helpful.", .user_template = "Tell me about {query}"});
  // Build hands back the invoker itself, not a copy, so calls can be chained.
  EXPECT_EQ(&built, invoker.get());
  const LMOutput output = morv_test::run(prompt.invoke({{"query", "owls"}}));
  // The invoker echoes the user text, so the filled template is visible in the output: {query}
  // became "owls".
  EXPECT_EQ(output.text(), "Tell me about owls");
  ASSERT_EQ(invoker->calls().size(), 1u);

  // A ready builder replaces the first one.
  prompt.build(morv_inference::prompt_builder::PromptBuilder::create("", "Say {word}"));
  EXPECT_EQ(morv_test::run(prompt.invoke({{"word", "hi"}})).text(), "Say hi");

  EXPECT_EQ(&prompt.clear(), invoker.get());
  try {
    morv_test::run(prompt.invoke({{"word", "hi"}}));
    // Reached just when invoke wrongly succeeds after clear; without it the test would pass
    // silently.
    FAIL() << "no error";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "Prompt builder is not set. Call lm_invoker.prompt.build(...) before "
                 "lm_invoker.prompt.invoke(...).");
  }
}

TEST(PromptOperations, BuildRefusesBothOrNeitherAndKeepsTheEarlierBuilder) {
  auto invoker = morv_test::EchoInvoker::create("openai/gpt-5-nano");
  auto& prompt = invoker->prompt();
  auto first = morv_inference::prompt_builder::PromptBuilder::create("", "{query}");
  prompt.build(first);
  const std::string both = "Provide either prompt_builder or prompt templates, not both.";
  const std::string neither =
      "Prompt builder input is required. Provide prompt_builder or at least one template.";
  // Returns the message of whatever standard exception the call throws, or an empty string when it
  // throws nothing, which matches neither expected text.
  const auto message_of = [&](auto build) {
    try {
      build();
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  EXPECT_EQ(message_of([&] { prompt.build(first, {.system_template = "x"}); }), both);
  // Even empty kwargs count as template input, because it is their presence that is tested and not
  // their content.
  EXPECT_EQ(
      message_of([&] { prompt.build(first, {.prompt_builder_kwargs = morv_core::Kwargs()}); }),
      both);
  EXPECT_EQ(message_of([&] { prompt.build(); }), neither);
  // Kwargs alone do not replace a template, so this is refused as well.
  EXPECT_THROW(prompt.build(nullptr, {.prompt_builder_kwargs = morv_core::Kwargs()}),
               morv_core::ValueError);
  // The same template given as a field and again inside the kwargs is a TypeError, whatever the
  // two values are.
  EXPECT_THROW(
      prompt.build(nullptr, {.user_template = "{q}",
                             .prompt_builder_kwargs = morv_core::Kwargs{{"user_template", "{x}"}}}),
      morv_core::TypeError);
  // After five refused builds the first builder is still in place, so build must validate its
  // input before it replaces anything.
  EXPECT_EQ(prompt.prompt_builder(), first);
}

}  // namespace
