// The pull side every provider's SSE stream shares: `next()`, `try_next()` and
// `close()` over a reader state that turns SSE events into the provider's own
// values.
//
//   class EventStream : public provider::PullStream<ServerEvent> {
//    public:
//     // in the .cpp: `: PullStream(std::make_unique<State>(std::move(body)))`
//     explicit EventStream(http::ByteStream body);
//   };
//
//   while (auto event = co_await events.next()) { /* ... */ }
//
// `State` stays private to the stream's source file: it holds `sse` (an
// `http::SseStream`), `done`, `take(const SseEventView&) -> std::optional<Value>`,
// `end()` (called once the body ended) and `read_failed(const
// RawProviderError&)`, as `http::next_taken` reads them. The constructor that
// takes it is a template, instantiated where `State` is complete; the stream
// class itself needs only `Value`.
//
// A state may also keep a value of its own and read each event into its
// storage: `take_in_place(const SseEventView&) -> const Value*` (null for an event
// that makes no value). Its stream then offers `next_in_place()` and
// `try_next_in_place()` (protected here; the stream publishes them), for a
// reader done with each value before it asks for the next one.
//
// Errors are the state's: what `take`, `end` and `read_failed` raise reaches
// the caller of `next()` (and of `try_next()` for `take`). A moved-from or
// closed stream yields no more values.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/http/sse.hpp"

namespace platform::provider {

template <class Value>
class PullStream {
 public:
  PullStream(PullStream&&) noexcept = default;
  PullStream& operator=(PullStream&&) noexcept = default;
  ~PullStream() = default;

  // The next value, or none once the stream ended.
  boost::asio::awaitable<std::optional<Value>> next() { return next_(state_.get()); }
  // The next value when it can be had without reading, without suspending.
  // None means the caller awaits `next()`, which reads or reports the end.
  std::optional<Value> try_next() { return try_next_(state_.get()); }
  void close() noexcept {
    if (state_) {
      close_(state_.get());
    }
  }

 protected:
  template <class State>
  explicit PullStream(std::unique_ptr<State> state)
      : state_(state.release(), [](void* held) { delete static_cast<State*>(held); }),
        next_([](void* held) { return http::next_taken(static_cast<State*>(held)); }),
        try_next_([](void* held) { return http::take_buffered(static_cast<State*>(held)); }),
        close_([](void* held) noexcept {
          auto* state = static_cast<State*>(held);
          state->done = true;
          state->sse.close();
        }) {
    if constexpr (requires(State & kept, const http::SseEventView& event) {
                    { kept.take_in_place(event) } -> std::same_as<const Value*>;
                  }) {
      next_in_place_ = [](void* held) {
        return http::next_taken<&State::take_in_place>(static_cast<State*>(held));
      };
      try_next_in_place_ = [](void* held) {
        return http::take_buffered<&State::take_in_place>(static_cast<State*>(held));
      };
    }
  }

  // For a stream whose state keeps no value of its own: a clear error
  // rather than a call through a null function.
  [[noreturn]] static void no_in_place_reading() {
    throw std::logic_error("This stream does not read its values in place");
  }

  // The next value, kept in the stream and valid until the next call on it;
  // null once the stream ended. The value after it is read into its storage.
  boost::asio::awaitable<const Value*> next_in_place() {
    if (next_in_place_ == nullptr) {
      no_in_place_reading();
    }
    return next_in_place_(state_.get());
  }
  // As `try_next`, the value kept as `next_in_place` keeps it; null when
  // nothing can be had without reading.
  const Value* try_next_in_place() {
    if (try_next_in_place_ == nullptr) {
      no_in_place_reading();
    }
    return try_next_in_place_(state_.get());
  }

  // False once the stream was moved from.
  bool has_state() const noexcept { return state_ != nullptr; }
  // The state the stream was built with, for a stream's own accessors.
  template <class State>
  State& state() const {
    return *static_cast<State*>(state_.get());
  }

 private:
  std::unique_ptr<void, void (*)(void*)> state_;
  boost::asio::awaitable<std::optional<Value>> (*next_)(void*);
  std::optional<Value> (*try_next_)(void*);
  void (*close_)(void*) noexcept;
  boost::asio::awaitable<const Value*> (*next_in_place_)(void*) = nullptr;
  const Value* (*try_next_in_place_)(void*) = nullptr;
};

}  // namespace platform::provider
