/*
 * Checks that a span made current for a coroutine stays current across its suspensions, becomes
 * the parent of spans started inside it, and is gone once the scope ends. Each test starts spans,
 * runs coroutines wrapped in with_current_span, ends the spans and then examines parent and trace
 * ids among the finished ones. Spans become visible there only after they have ended, so every
 * end() has to come before the lookup.
 */
#include "platform/otel/current_span.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "platform/otel/span_processor.hpp"
#include "platform/otel/tracer.hpp"
#include "tests/support/run.hpp"

namespace platform::otel {
namespace {

namespace asio = boost::asio;

// The members are built in the order they are declared, and each needs the one before it. The
// exporter is kept as a member so that tests can read back what the processor handed to it.
class CurrentSpanTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemorySpanExporter> exporter_ = std::make_shared<InMemorySpanExporter>();
  std::shared_ptr<TracerProvider> provider_ =
      TracerProvider::create({}, {std::make_shared<SimpleSpanProcessor>(exporter_)});
  std::shared_ptr<Tracer> tracer_ = provider_->get_tracer("test");

  // The finished spans by name; names are unique in these tests.
  std::map<std::string, SpanData> by_name() const {
    std::map<std::string, SpanData> spans;
    for (SpanData& span : exporter_->finished_spans()) {
      // The key is copied from the name before the span is moved, because a pair builds its first
      // member first. On a duplicate name emplace keeps the earlier span and drops the later one.
      spans.emplace(span.name, std::move(span));
    }
    return spans;
  }
};

// Posting to its own executor puts the coroutine behind work that is already queued, so other
// tasks get to run. On a pool it may resume on a different thread.
asio::awaitable<void> yield_turns(int turns) {
  for (int i = 0; i < turns; ++i) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

// A task that starts `count` spans under whatever is current, giving up its
// turn before each one, so that tasks running beside it interleave.
asio::awaitable<void> start_children(std::shared_ptr<Tracer> tracer, std::string prefix,
                                     int count) {
  for (int i = 0; i < count; ++i) {
    co_await yield_turns(1);
    // No parent is given, so the span takes whichever one is current at this moment, after the
    // turn was given up.
    tracer->start_span(prefix + "-" + std::to_string(i)).end();
  }
}

TEST_F(CurrentSpanTest, TheSpanIsCurrentAcrossAwaitsAndOnlyInsideTheScope) {
  // With nothing current the call still returns a usable span, one that does not record.
  EXPECT_FALSE(current_span().is_recording());
  Span request = tracer_->start_span("request");
  const SpanContext request_context = request.context();
  // Calling this lambda does not run it yet: an asio awaitable starts only when it is awaited,
  // which here happens inside the scope. That is why even its first line sees the request span.
  auto body = [&]() -> asio::awaitable<int> {
    EXPECT_EQ(current_span().context().span_id, request_context.span_id);
    // The body is suspended in two ways, by a timer and by posting, and the span must be current
    // again after both.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    co_await yield_turns(3);
    EXPECT_EQ(current_span().context().span_id, request_context.span_id);
    tracer_->start_span("inside").end();
    // Written through the current span, without touching `request`; the attribute is looked up on
    // the request span at the end.
    current_span().set_attribute("app.step", "body");
    co_return 7;
  };
  auto outside = [&]() -> asio::awaitable<void> {
    // The scope hands back the body's result, here 7.
    EXPECT_EQ(co_await with_current_span(request, body()), 7);
    EXPECT_FALSE(current_span().is_recording());
    tracer_->start_span("after").end();
  };
  morv_test::run(outside());
  request.end();

  const auto spans = by_name();
  EXPECT_EQ(spans.at("inside").parent_span_id, request_context.span_id);
  EXPECT_EQ(spans.at("inside").context.trace_id, request_context.trace_id);
  // Started after the scope, so it is a root span with a trace of its own.
  EXPECT_TRUE(spans.at("after").parent_span_id.empty());
  EXPECT_NE(spans.at("after").context.trace_id, request_context.trace_id);
  ASSERT_NE(spans.at("request").attribute("app.step"), nullptr);
}

// Two tasks that take turns on one thread, and on a pool of threads where a
// task resumes wherever a thread is free: each task's spans hang under its
// own span, none under the other's.
TEST_F(CurrentSpanTest, ConcurrentTasksKeepTheirCurrentSpansApart) {
  // With one thread the tasks alternate on the same thread, so a plain thread-local value would
  // leak from one to the other. With four, a task can move between threads and would leave such a
  // value behind.
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    // Both rounds use the same names, and the lookup by name would keep the spans of the first
    // round.
    exporter_->clear();
    Span a = tracer_->start_span("a");
    Span b = tracer_->start_span("b");
    constexpr int kChildren = 50;
    asio::thread_pool pool(threads);
    auto both = [&]() -> asio::awaitable<void> {
      co_await morv_core::parallel_gather(
          with_current_span(a, start_children(tracer_, "a", kChildren)),
          with_current_span(b, start_children(tracer_, "b", kChildren)));
    };
    // Blocks until both tasks are done and rethrows any error they raised.
    asio::co_spawn(pool, both(), asio::use_future).get();
    a.end();
    b.end();
    pool.join();

    const auto spans = by_name();
    for (int i = 0; i < kChildren; ++i) {
      EXPECT_EQ(spans.at("a-" + std::to_string(i)).parent_span_id, a.context().span_id);
      EXPECT_EQ(spans.at("b-" + std::to_string(i)).parent_span_id, b.context().span_id);
    }
  }
}

TEST_F(CurrentSpanTest, NestedScopesAndExplicitParents) {
  Span outer = tracer_->start_span("outer");
  // Outer is not current yet, so the parent has to be named for inner to join its trace.
  Span inner = tracer_->start_span("inner", {.parent = outer.context()});
  Span elsewhere = tracer_->start_span("elsewhere");
  auto innermost = [&]() -> asio::awaitable<void> {
    co_await yield_turns(1);
    tracer_->start_span("in-inner").end();
    // Inner is current here, yet the explicit parent takes precedence.
    tracer_->start_span("explicit", {.parent = elsewhere.context()}).end();
  };
  auto middle = [&]() -> asio::awaitable<void> {
    co_await with_current_span(inner, innermost());
    // Suspending once more after the inner scope has closed shows that outer is restored for later
    // resumptions too, not just for the line that follows.
    co_await yield_turns(1);
    tracer_->start_span("back-in-outer").end();
  };
  morv_test::run(with_current_span(outer, middle()));
  inner.end();
  outer.end();
  elsewhere.end();

  const auto spans = by_name();
  EXPECT_EQ(spans.at("in-inner").parent_span_id, inner.context().span_id);
  // The trace id travels down two levels: inner took it from outer, and this span took it from
  // inner.
  EXPECT_EQ(spans.at("in-inner").context.trace_id, outer.context().trace_id);
  EXPECT_EQ(spans.at("explicit").parent_span_id, elsewhere.context().span_id);
  EXPECT_EQ(spans.at("back-in-outer").parent_span_id, outer.context().span_id);
}

// The scope passes the body's error through, and a cancellation of the
// caller reaches the body where it waits.
TEST_F(CurrentSpanTest, FailuresAndCancellationPassThrough) {
  Span span = tracer_->start_span("s");
  auto failing = []() -> asio::awaitable<void> {
    // Gives up a turn before throwing, so the error comes from a resumed coroutine and the sibling
    // below has a chance to reach its timer.
    co_await yield_turns(1);
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(morv_test::run(with_current_span(span, failing())), std::runtime_error);

  bool waiter_cancelled = false;
  auto waiting = [&]() -> asio::awaitable<void> {
    // An hour is far longer than the test may run, so cancellation is what has to end this wait.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    try {
      co_await timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error& error) {
      // Notes that the wait was aborted and did not expire, then rethrows so that the cancellation
      // is not swallowed.
      waiter_cancelled = error.code() == asio::error::operation_aborted;
      throw;
    }
  };
  auto sibling_fails = [&]() -> asio::awaitable<void> {
    // One child fails while the other is waiting, and the gather then cancels the one that waits.
    // Both run under the same span, so the cancellation has to pass through a scope to reach the
    // timer.
    co_await morv_core::parallel_gather(with_current_span(span, waiting()),
                                        with_current_span(span, failing()));
  };
  EXPECT_THROW(morv_test::run(sibling_fails()), std::runtime_error);
  EXPECT_TRUE(waiter_cancelled);
  span.end();
}

}  // namespace
}  // namespace platform::otel
