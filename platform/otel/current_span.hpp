// The current span: the parent a span takes when it is started without one.
//
// An application makes its span current for a piece of asynchronous work;
// every span started inside it without an explicit parent (the model-call
// spans of morv_inference among them) becomes its child:
//
//   Span request = tracer->start_span("app-request");
//   LMOutput output = co_await with_current_span(request, invoker->invoke("Hi"));
//   request.end();
//
// and code that the work runs reads the span it runs under:
//
//   current_span().set_attribute("app.user", "u-42");
//
// The span is current per task, across `co_await`, as OpenTelemetry's context
// is. A thread-local set before an await would not do: the task may resume on
// another thread, and another task may run on this one in between. So the
// body runs as a thread of execution of its own (`co_spawn`) on an executor
// that wraps the caller's and carries the span. Every function that executor
// runs (each resumption of the body, and of every task the body spawns on its
// executor, `parallel_gather`'s strand included) installs the span in a
// thread-local slot for the time it runs and puts the slot's previous value
// back after it. A resumption on another thread therefore sees the same span,
// two tasks that take turns on one thread never see each other's, and code
// running outside any such function sees no current span. The caller resumes
// through an executor that installs its own span again (none, outside any
// scope), so the body's span does not leak into it when the body's last step
// resumes it inline. A nested `with_current_span` replaces the outer span for
// its body and puts it back after.
//
// The body's result and its exception reach the caller as if it had been
// awaited directly; a cancellation of the caller reaches the body. Work that
// leaves the executor (posted by hand to a thread pool, run on a thread of its
// own) does not carry the span: give it `SpanOptions::parent` instead.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/otel/span.hpp"

namespace platform::otel {

// The span current for the running task; the no-op span when none is.
Span current_span();

namespace current_span_detail {

// Runs `body` as its own thread of execution with `span` current; rethrows
// what the body raised.
boost::asio::awaitable<void> run_with_current_span(Span span, boost::asio::awaitable<void> body);

template <typename T>
boost::asio::awaitable<void> deliver_into(boost::asio::awaitable<T> body,
                                          std::optional<T>& result) {
  result.emplace(co_await std::move(body));
}

}  // namespace current_span_detail

// Awaits `body` with `span` current; see above.
template <typename T>
boost::asio::awaitable<T> with_current_span(Span span, boost::asio::awaitable<T> body) {
  if constexpr (std::is_void_v<T>) {
    auto running = current_span_detail::run_with_current_span(std::move(span), std::move(body));
    co_await std::move(running);
  } else {
    std::optional<T> result;
    auto delivering = current_span_detail::deliver_into(std::move(body), result);
    auto running =
        current_span_detail::run_with_current_span(std::move(span), std::move(delivering));
    co_await std::move(running);
    co_return std::move(*result);
  }
}

}  // namespace platform::otel
