#include "platform/otel/current_span.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace platform::otel {
namespace {

namespace asio = boost::asio;

// Valid only while a function of a `CurrentSpanExecutor` runs on this thread;
// that function's executor owns the span it points to.
thread_local const Span* t_current = nullptr;

// Points the slot at a span for one function's run and puts the previous
// value back however the function leaves.
class InstalledSpan {
 public:
  explicit InstalledSpan(const Span* span) noexcept : saved_(t_current) { t_current = span; }
  ~InstalledSpan() { t_current = saved_; }
  InstalledSpan(const InstalledSpan&) = delete;
  InstalledSpan& operator=(const InstalledSpan&) = delete;

 private:
  const Span* saved_;
};

template <typename Function>
class WithSpan {
 public:
  WithSpan(std::shared_ptr<const Span> span, Function function)
      : span_(std::move(span)), function_(std::move(function)) {}

  void operator()() {
    const InstalledSpan installed(span_.get());
    function_();
  }

 private:
  std::shared_ptr<const Span> span_;
  Function function_;
};

// The caller's executor with a span: every function it runs sees the span as
// current. Properties are the inner executor's; requiring or preferring one
// keeps the span.
class CurrentSpanExecutor {
 public:
  CurrentSpanExecutor(asio::any_io_executor inner, std::shared_ptr<const Span> span) noexcept
      : inner_(std::move(inner)), span_(std::move(span)) {}

  const asio::any_io_executor& inner() const noexcept { return inner_; }

  template <typename Property>
  requires asio::can_query<const asio::any_io_executor&, Property>::value decltype(auto) query(
      const Property& property) const {
    return asio::query(inner_, property);
  }

  template <typename Property>
  requires asio::can_require<const asio::any_io_executor&, Property>::value CurrentSpanExecutor
  require(const Property& property)
  const { return CurrentSpanExecutor(asio::require(inner_, property), span_); }

  template <typename Property>
  requires asio::can_prefer<const asio::any_io_executor&, Property>::value CurrentSpanExecutor
  prefer(const Property& property)
  const { return CurrentSpanExecutor(asio::prefer(inner_, property), span_); }

  template <typename Function>
  void execute(Function&& function) const {
    inner_.execute(WithSpan<std::decay_t<Function>>(span_, std::forward<Function>(function)));
  }

  friend bool operator==(const CurrentSpanExecutor& a, const CurrentSpanExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.span_ == b.span_;
  }
  friend bool operator!=(const CurrentSpanExecutor& a, const CurrentSpanExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  asio::any_io_executor inner_;
  std::shared_ptr<const Span> span_;
};

static_assert(asio::execution::is_executor<CurrentSpanExecutor>::value);
static_assert(std::is_constructible_v<asio::any_io_executor, CurrentSpanExecutor>);

// The body's failure stays in the caller's frame rather than travelling
// through co_spawn, whose copies of it could be released on another thread
// while the caller reads it.
asio::awaitable<void> run_body(asio::awaitable<void> body, std::exception_ptr& failure) {
  try {
    co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
}

}  // namespace

Span current_span() {
  return t_current != nullptr ? *t_current : Span();
}

namespace current_span_detail {

asio::awaitable<void> run_with_current_span(Span span, asio::awaitable<void> body) {
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  const auto* outer = caller.target<CurrentSpanExecutor>();
  // Wrapping the executor beneath an outer span's, not around it, keeps one
  // install per function however deep the scopes nest.
  const CurrentSpanExecutor executor(outer != nullptr ? outer->inner() : caller,
                                     std::make_shared<const Span>(std::move(span)));
  // The body's last step resumes this frame, often inline, while the body's
  // span is installed. A caller inside an outer scope reinstalls its own span
  // through its executor; any other caller is resumed through an executor
  // that installs no span, so it does not see the body's.
  const CurrentSpanExecutor resume_plain(caller, nullptr);
  std::exception_ptr failure;
  auto running = run_body(std::move(body), failure);
  if (outer != nullptr) {
    co_await asio::co_spawn(executor, std::move(running), asio::use_awaitable);
  } else {
    co_await asio::co_spawn(executor, std::move(running),
                            asio::bind_executor(resume_plain, asio::use_awaitable));
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace current_span_detail

}  // namespace platform::otel
