/*
 * Checks the shared tracer and the timing of the first stream chunk. The fixture installs a
 * provider that exports to memory, get_tracer builds its tracer on first use from a version
 * lookup, and ended spans are read back from the exporter. Provider and tracer are process-wide,
 * so both are reset after a test. The stream cases use a clock that the test sets by hand.
 */
#include "morv_inference/observability/tracing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "morv_inference/observability/internal/tracing_state.hpp"
#include "morv_inference/observability/lm_stream_trace.hpp"
#include "platform/otel/span_processor.hpp"

namespace morv_inference::observability {
namespace {

using platform::otel::InMemorySpanExporter;
using platform::otel::SimpleSpanProcessor;
using platform::otel::TracerProvider;

class TracingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exporter_ = std::make_shared<InMemorySpanExporter>();
    // The provider must be in place before the first get_tracer call of a test, so that the spans
    // reach this exporter.
    platform::otel::set_tracer_provider(
        TracerProvider::create({}, {std::make_shared<SimpleSpanProcessor>(exporter_)}));
  }
  void TearDown() override {
    platform::otel::reset_tracer_provider();
    // Drops the kept tracer along with the lookup a test installed. Those lookups refer to local
    // variables of the test, which are gone by now.
    internal::reset_tracer();
  }

  std::shared_ptr<InMemorySpanExporter> exporter_;
};

TEST_F(TracingTest, OneTracerUnderConcurrentFirstUseWithTheUnknownVersion) {
  std::atomic<int> lookups = 0;
  internal::reset_tracer([&]() -> std::optional<std::string> {
    ++lookups;
    return std::nullopt;
  });
  std::vector<platform::otel::Tracer*> seen(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own element of a vector that is already at full size, so the results
    // need no lock.
    threads.emplace_back([&seen, i] { seen[i] = &get_tracer(); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (auto* tracer : seen) {
    EXPECT_EQ(tracer, seen[0]);
  }
  // Sixteen first calls at once must share one lookup and one tracer. The lookup finds no version,
  // which becomes "0.0.0".
  EXPECT_EQ(lookups.load(), 1);
  EXPECT_EQ(seen[0]->name(), "morv-inference");
  EXPECT_EQ(seen[0]->version(), "0.0.0");

  auto span = get_tracer().start_span("chat m");
  span.end();
  ASSERT_EQ(exporter_->finished_spans().size(), 1u);
  EXPECT_EQ(exporter_->finished_spans()[0].scope_name, "morv-inference");
  EXPECT_EQ(exporter_->finished_spans()[0].scope_version, "0.0.0");
}

TEST_F(TracingTest, AFailingVersionLookupRaisesAndTheNextCallRetries) {
  bool fail = true;
  internal::reset_tracer([&]() -> std::optional<std::string> {
    if (fail) {
      throw std::runtime_error("metadata unreadable");
    }
    return "1.2.3";
  });
  // A lookup that throws must leave nothing behind, or the second call could not succeed.
  EXPECT_THROW(get_tracer(), std::runtime_error);
  fail = false;
  EXPECT_EQ(get_tracer().version(), "1.2.3");
}

TEST_F(TracingTest, DefaultVersionIsTheRecordedRelease) {
  EXPECT_FALSE(get_tracer().version().empty());
  EXPECT_EQ(SpanAttribute::USAGE_STATUS, "morv.usage.status");
}

TEST_F(TracingTest, TimeToFirstChunkIsWrittenOnceAndClamped) {
  double now = 100.0;
  // The clock reads the variable by reference, so the test moves time by assigning to it.
  auto clock = [&] { return now; };
  {
    auto span = get_tracer().start_span("stream");
    LMStreamTraceState state(span, clock);
    state.record_first_chunk();  // before any attempt: nothing
    state.start_request();
    // The request started at 100.0, which gives 0.25. The chunk at 105.0 must not overwrite it.
    now = 100.25;
    state.record_first_chunk();
    now = 105.0;
    state.record_first_chunk();
    state.start_request();  // a retry after the first chunk changes nothing
    state.record_first_chunk();
    span.end();
  }
  {
    auto span = get_tracer().start_span("backwards");
    LMStreamTraceState state(span, clock);
    state.start_request();
    // The start was taken at 105.0, left over from the block above. A clock that jumps back to
    // 50.0 would give -55, which is written as 0.
    now = 50.0;
    state.record_first_chunk();
    span.end();
  }
  {
    auto span = get_tracer().start_span("retry");
    LMStreamTraceState state(span, clock);
    now = 10.0;
    state.start_request();
    // The wait counts from the latest attempt: 21.5 minus 20.0 is 1.5, not 11.5.
    now = 20.0;
    state.start_request();  // the first attempt failed before a chunk
    now = 21.5;
    state.record_first_chunk();
    span.end();
  }
  {
    auto span = get_tracer().start_span("never");
    LMStreamTraceState state(span, clock);
    state.start_request();
    span.end();
  }
  const auto spans = exporter_->finished_spans();
  ASSERT_EQ(spans.size(), 4u);
  // Follows the order in which the spans ended. The last stream got no chunk, so its attribute is
  // missing rather than zero.
  const std::vector<std::optional<double>> expected = {0.25, 0.0, 1.5, std::nullopt};
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto* value = spans[i].attribute(SpanAttribute::RESPONSE_TIME_TO_FIRST_CHUNK);
    if (!expected[i]) {
      EXPECT_EQ(value, nullptr);
      continue;
    }
    ASSERT_NE(value, nullptr) << spans[i].name;
    EXPECT_DOUBLE_EQ(std::get<double>(*value), *expected[i]) << spans[i].name;
  }
}

// Runs without the fixture, so no provider is installed. The reset before it keeps a tracer from
// an earlier test out, and the one after it leaves none for the next.
TEST(TracingWithoutProvider, SpansAreNoOps) {
  internal::reset_tracer();
  auto span = get_tracer().start_span("nothing");
  EXPECT_FALSE(span.is_recording());
  span.set_attribute("k", "v");
  span.end();
  internal::reset_tracer();
}

}  // namespace
}  // namespace morv_inference::observability
