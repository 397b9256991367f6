// One close lifecycle for provider clients that close in different ways.
//
// `HookedClient<T>` pairs a raw client with the teardown hook that closes it:
// `close()` runs the hook once under a per-wrapper async lock (concurrent
// closes run it once; a failed close leaves the wrapper open, so the next
// close runs the hook again), `is_closed()` answers from the wrapper's flag or
// from the raw client without suspending, and `aenter`/`aexit` forward to the
// raw client's own scope when it has one. `->` reaches the raw client.
//
//   auto client = std::make_shared<HookedClient<platform::http::HttpClient>>(
//       std::make_shared<platform::http::HttpClient>());
//   auto response = co_await (*client)->send(request);
//   co_await client->close();  // the blocking close runs on the worker pool
//
// The default hook follows the raw client's close style: an `aclose()`
// returning an awaitable; else a `close()` returning an awaitable; else a
// blocking `close()`, run on the worker pool (`sync_close_hook`). A client
// with none of them needs an explicit hook (`noop_hook` for clients the
// caller owns): `resolve_default_teardown_hook` throws `morv_core::ValueError`
// otherwise. Errors of a hook reach the caller of `close` unchanged.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "morv_core/async_sync.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_inference/client_management/client_manager.hpp"

namespace morv_inference::client_management {

// Closes one raw client. A hook may also be any callable taking `T&` and
// returning nothing; `HookedClient` adapts it.
template <class T>
using TeardownHook = std::function<boost::asio::awaitable<void>(T&)>;

namespace hooked_client_detail {

template <class R>
struct IsAwaitable : std::false_type {};
template <class V, class E>
struct IsAwaitable<boost::asio::awaitable<V, E>> : std::true_type {};
template <class R>
inline constexpr bool is_awaitable_v = IsAwaitable<std::remove_cvref_t<R>>::value;

template <class T>
concept HasAclose = requires(T& client) {
  client.aclose();
};
template <class T>
concept HasClose = requires(T& client) {
  client.close();
};
template <class T>
concept HasAsyncClose = HasClose<T> && is_awaitable_v<decltype(std::declval<T&>().close())>;
template <class T>
concept HasAenter = requires(T& client) {
  client.aenter();
};
template <class T>
concept HasAexit = requires(T& client, std::exception_ptr error) {
  client.aexit(error);
};
template <class T>
concept HasIsClosedFlag = std::is_member_object_pointer_v<decltype(&T::is_closed)>;
template <class T>
concept HasIsClosedCall = requires(const T& client) {
  client.is_closed();
};

// The class name without its namespace, as messages show it.
std::string short_type_name(const std::type_info& type);

[[noreturn]] void throw_no_close_method(const std::type_info& type);

// Awaits `result` when it is awaitable; a plain value is dropped.
template <class R>
boost::asio::awaitable<void> await_if_awaitable(R&& result) {
  if constexpr (is_awaitable_v<R>) {
    co_await std::move(result);
  }
  co_return;
}

}  // namespace hooked_client_detail

// Awaits the client's `aclose()`.
template <class T>
requires hooked_client_detail::HasAclose<T> boost::asio::awaitable<void> async_aclose_hook(
    T& client) {
  if constexpr (hooked_client_detail::is_awaitable_v<decltype(client.aclose())>) {
    co_await client.aclose();
  } else {
    client.aclose();
  }
}

// Awaits the client's `close()`.
template <class T>
requires hooked_client_detail::HasClose<T> boost::asio::awaitable<void> async_close_hook(
    T& client) {
  if constexpr (hooked_client_detail::is_awaitable_v<decltype(client.close())>) {
    co_await client.close();
  } else {
    client.close();
  }
}

// Runs the client's blocking `close()` on the worker pool so that the event
// loop keeps serving other tasks; an awaitable it hands back is awaited on the
// caller's loop. Cancelling the waiting task does not stop a close already
// running: the caller resumes only once the worker is done with the client.
template <class T>
requires hooked_client_detail::HasClose<T> boost::asio::awaitable<void> sync_close_hook(T& client) {
  using Result = decltype(client.close());
  if constexpr (std::is_void_v<Result>) {
    co_await morv_core::asyncify([&client] { client.close(); })();
  } else {
    auto result = co_await morv_core::asyncify([&client] { return client.close(); })();
    co_await hooked_client_detail::await_if_awaitable(std::move(result));
  }
}

// Closes nothing: for caller-owned or stateless clients.
template <class T>
void noop_hook(T& /*client*/) {}

// The hook matching the close style of `T`; ValueError naming the class when
// `T` has no close method.
template <class T>
TeardownHook<T> resolve_default_teardown_hook() {
  using namespace hooked_client_detail;
  if constexpr (HasAclose<T>) {
    return [](T& client) { return async_aclose_hook(client); };
  } else if constexpr (HasAsyncClose<T>) {
    return [](T& client) { return async_close_hook(client); };
  } else if constexpr (HasClose<T>) {
    return [](T& client) { return sync_close_hook(client); };
  } else {
    throw_no_close_method(typeid(T));
  }
}

// The same for a given client, for callers that have one at hand.
template <class T>
TeardownHook<T> resolve_default_teardown_hook(const T& /*client*/) {
  return resolve_default_teardown_hook<T>();
}

template <class T>
class HookedClient : public ManagedClient {
 public:
  using RawClient = T;

  // Wraps `raw_client` (not null) with `teardown`, or with the default hook
  // of `T` when none is given (ValueError when `T` has no close method).
  explicit HookedClient(std::shared_ptr<T> raw_client, TeardownHook<T> teardown = nullptr)
      : raw_client_(std::move(raw_client)),
        teardown_(teardown ? std::move(teardown) : resolve_default_teardown_hook<T>()) {
    if (!raw_client_) {
      throw morv_core::ValueError("HookedClient needs a raw client, got None.");
    }
  }

  // A hook that returns nothing, such as `noop_hook<T>`.
  template <class Hook>
  requires(std::is_void_v<std::invoke_result_t<Hook&, T&>>)
      HookedClient(std::shared_ptr<T> raw_client, Hook hook)
      : HookedClient(std::move(raw_client),
                     TeardownHook<T>([hook = std::move(hook)](T& client) mutable {
                       return run_sync_hook(hook, client);
                     })) {}

  HookedClient(const HookedClient&) = delete;
  HookedClient& operator=(const HookedClient&) = delete;

  const std::shared_ptr<T>& raw_client() const noexcept { return raw_client_; }
  T* operator->() const noexcept { return raw_client_.get(); }
  T& operator*() const noexcept { return *raw_client_; }

  // Runs the teardown hook once; see the header comment.
  boost::asio::awaitable<void> close() override {
    if (closed_.load())
      co_return;
    auto lock = co_await close_lock_.scoped_lock();
    if (closed_.load())
      co_return;
    co_await teardown_(*raw_client_);
    closed_.store(true);
  }

  // The wrapper's own flag, else only a real boolean from the raw client: a
  // raw `is_closed` that throws or hands back an awaitable counts as open.
  bool is_closed() const override {
    if (closed_.load())
      return true;
    using namespace hooked_client_detail;
    if constexpr (HasIsClosedFlag<T>) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(raw_client_.get()->is_closed)>,
                                   bool>) {
        return raw_client_->is_closed;
      } else {
        return false;
      }
    } else if constexpr (HasIsClosedCall<T>) {
      using Result = decltype(std::declval<const T&>().is_closed());
      if constexpr (std::is_same_v<std::remove_cvref_t<Result>, bool>) {
        try {
          return static_cast<const T&>(*raw_client_).is_closed();
        } catch (const std::exception&) {
          return false;
        }
      } else {
        // Neither started nor awaited: an asynchronous answer is no answer here.
        return false;
      }
    } else {
      return false;
    }
  }

  // Enters the raw client's own scope when it has one; the wrapper is what
  // the scope works with.
  boost::asio::awaitable<HookedClient*> aenter() {
    if constexpr (hooked_client_detail::HasAenter<T>) {
      co_await hooked_client_detail::await_if_awaitable(raw_client_->aenter());
    }
    co_return this;
  }

  // Leaves the scope: through the raw client's own exit when it has one
  // (returning its suppression answer, none when it gave none), else through
  // `close()` (returning none). `error` is the scope's error, or null.
  boost::asio::awaitable<std::optional<bool>> aexit(std::exception_ptr error = nullptr) {
    if constexpr (hooked_client_detail::HasAexit<T>) {
      auto lock = co_await close_lock_.scoped_lock();
      if (closed_.load())
        co_return std::nullopt;
      std::optional<bool> answer = co_await raw_exit(error);
      closed_.store(true);
      co_return answer;
    } else {
      (void)error;
      co_await close();
      co_return std::nullopt;
    }
  }

 private:
  template <class Hook>
  static boost::asio::awaitable<void> run_sync_hook(Hook& hook, T& client) {
    hook(client);
    co_return;
  }

  boost::asio::awaitable<std::optional<bool>> raw_exit(std::exception_ptr error) {
    using Result = decltype(raw_client_->aexit(error));
    if constexpr (hooked_client_detail::is_awaitable_v<Result>) {
      using Value = typename std::remove_cvref_t<Result>::value_type;
      if constexpr (std::is_void_v<Value>) {
        co_await raw_client_->aexit(error);
        co_return std::nullopt;
      } else if constexpr (std::is_same_v<Value, std::optional<bool>>) {
        co_return co_await raw_client_->aexit(error);
      } else {
        co_return static_cast<bool>(co_await raw_client_->aexit(error));
      }
    } else if constexpr (std::is_void_v<Result>) {
      raw_client_->aexit(error);
      co_return std::nullopt;
    } else {
      co_return static_cast<bool>(raw_client_->aexit(error));
    }
  }

  std::shared_ptr<T> raw_client_;
  TeardownHook<T> teardown_;
  std::atomic<bool> closed_{false};
  morv_core::AsyncMutex close_lock_;
};

}  // namespace morv_inference::client_management
