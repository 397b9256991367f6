// The one client of LiveKit's client core in a process: requests, and the
// dispatcher of the events the library sends back.
//
//   FfiClient& client = FfiClient::instance();       // loads and initialises once
//   ::livekit::proto::FfiRequest request;               // a connect, say
//   std::uint64_t id = client.new_async_id();
//   auto mailbox = client.expect_async(id);          // before the request: the
//   request.mutable_connect()->set_request_async_id(id);  // answer may come first
//   client.request(request);
//   FfiMessage answer = co_await mailbox->next();    // on this coroutine's executor
//
// The library calls `on_event` on its own threads, several at once. It only
// parses the event, finds who waits for it (an async request by `async_id`, a
// room by its handle, an audio stream, a text-stream reader) and hands it on:
// a mailbox wakes its coroutine on that coroutine's executor, a posting sink
// posts to its executor. It never blocks, never calls into the library and
// never runs session code. Events nobody waits for are dropped.
//
// Handles: every `FfiOwnedHandle` inside an event belongs to us. A receiver
// `take`s the ones it keeps as `OwnedHandle`s, which drop them when they go;
// the others are dropped with the event. A drop that would happen on one of
// the library's threads is kept and done by the next request or drop from
// another thread (the library must not be called from its callback).
//
// A panic event ("Panic") fails every waiter and every route with
// RuntimeError carrying the library's message, and every later request; the
// process goes on. The library does not survive fork(): a request from a child
// raises RuntimeError. Log records (initialised with captured logs) go to the
// logger "platform.livekit.ffi". Every text of the library's that this client
// logs or raises (a record's target and message, a panic's message) is
// masked by `without_tokens` first: the library quotes tokens whole.
//
// Tests construct a client over fake functions and call `on_event` themselves.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morv_core/async_queue.hpp"
#include "platform/livekit/internal/ffi_library.hpp"

namespace livekit::proto {
class FfiEvent;
class FfiRequest;
class FfiResponse;
}  // namespace livekit::proto

namespace platform::livekit::internal {

class FfiClient;

// A handle of the library that we own: dropped once, when this goes.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  OwnedHandle(FfiClient* client, std::uint64_t id) noexcept : client_(client), id_(id) {}
  OwnedHandle(OwnedHandle&& other) noexcept;
  OwnedHandle& operator=(OwnedHandle&& other) noexcept;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  std::uint64_t id() const noexcept { return id_; }
  explicit operator bool() const noexcept { return id_ != 0; }
  // For a request that consumes the handle: it is no longer ours to drop.
  std::uint64_t release() noexcept;
  void reset() noexcept;

 private:
  FfiClient* client_ = nullptr;
  std::uint64_t id_ = 0;
};

// One event with the handles it carries.
class FfiDelivery {
 public:
  FfiDelivery(FfiClient& client, std::unique_ptr<::livekit::proto::FfiEvent> event,
              std::vector<std::uint64_t> handles);
  ~FfiDelivery();
  FfiDelivery(const FfiDelivery&) = delete;
  FfiDelivery& operator=(const FfiDelivery&) = delete;

  const ::livekit::proto::FfiEvent& event() const noexcept { return *event_; }
  // The handle `id` of this event, now the caller's; an empty handle when the
  // event does not carry it (or it was taken before).
  OwnedHandle take(std::uint64_t id);

 private:
  FfiClient& client_;
  std::unique_ptr<::livekit::proto::FfiEvent> event_;
  std::mutex mutex_;
  std::vector<std::uint64_t> handles_;
};

// What a waiter receives: an event, the failure that ends all waiting, or
// (neither) the end of its route.
struct FfiMessage {
  std::shared_ptr<FfiDelivery> delivery;
  std::exception_ptr failure;

  // Nothing follows on this route (`FfiClient::end_route`).
  bool ends_route() const noexcept { return !delivery && !failure; }
  // The event; rethrows the failure, and raises RuntimeError for the end of
  // a route.
  const ::livekit::proto::FfiEvent& event() const;
};

// Whoever waits for events; called on a library thread, must not block.
class FfiSink {
 public:
  virtual ~FfiSink() = default;
  virtual void deliver(FfiMessage message) = 0;
};

// Events in order for a coroutine to await.
class FfiMailbox : public FfiSink {
 public:
  void deliver(FfiMessage message) override { queue_.put_nowait(std::move(message)); }
  boost::asio::awaitable<FfiMessage> next() { co_return co_await queue_.get(); }

 private:
  morv_core::AsyncQueue<FfiMessage> queue_;
};

// Each event posted to `executor` and handled there by `handler`.
class FfiPostingSink : public FfiSink {
 public:
  FfiPostingSink(boost::asio::any_io_executor executor, std::function<void(FfiMessage)> handler)
      : executor_(std::move(executor)), handler_(std::move(handler)) {}
  void deliver(FfiMessage message) override;

 private:
  boost::asio::any_io_executor executor_;
  std::function<void(FfiMessage)> handler_;
};

enum class FfiRoute { kRoom, kAudioStream, kTextReader };

class FfiClient {
 public:
  // What the client calls in the library; tests pass fakes.
  struct Api {
    livekit_ffi_request_fn request = nullptr;
    livekit_ffi_drop_handle_fn drop_handle = nullptr;
  };

  explicit FfiClient(Api api);
  FfiClient(const FfiClient&) = delete;
  FfiClient& operator=(const FfiClient&) = delete;

  // The process's client over the loaded library, initialised on first use
  // (sdk "cpp"); ImportError with the loader's reason when it does not load.
  static FfiClient& instance();

  // The library's callback.
  void on_event(const std::uint8_t* data, std::size_t len) noexcept;

  // One synchronous request; RuntimeError when the library refuses it, after
  // a panic, or in a forked child.
  ::livekit::proto::FfiResponse request(const ::livekit::proto::FfiRequest& request);

  std::uint64_t new_async_id();
  // Registers the waiter of the async request `async_id`; `keep_alive` (the
  // buffer the request points into) is held until its event has come, even
  // when nobody waits any more.
  std::shared_ptr<FfiMailbox> expect_async(std::uint64_t async_id,
                                           std::shared_ptr<const void> keep_alive = {});

  // Forgets a waiter whose request was never sent.
  void forget_async(std::uint64_t async_id);

  // Routes the events of `handle` to `sink`. A handle routed already keeps
  // its sink: the new one is told at once that its route `ends_route` (the
  // core names a handle once; one named twice must leave nobody waiting).
  void route(FfiRoute kind, std::uint64_t handle, std::shared_ptr<FfiSink> sink);
  // Unroutes `handle` when `sink` is its sink.
  void unroute(FfiRoute kind, std::uint64_t handle, const FfiSink* sink);
  // The same, and tells the sink so: after what was delivered to it, it
  // receives a message that `ends_route`.
  void end_route(FfiRoute kind, std::uint64_t handle, const FfiSink* sink);
  // While a window of `kind` is open, events of that kind for handles not yet
  // routed are held, and `route` delivers those of its handle first: a
  // stream's first events can come before the request that made it returns.
  // Closing the last window drops what nobody claimed.
  class RouteWindow {
   public:
    RouteWindow(FfiClient& client, FfiRoute kind);
    ~RouteWindow();
    RouteWindow(const RouteWindow&) = delete;
    RouteWindow& operator=(const RouteWindow&) = delete;

   private:
    FfiClient& client_;
    FfiRoute kind_;
  };

  void drop(std::uint64_t handle) noexcept;
  // Drops what was kept from the library's threads.
  void drain_deferred_drops() noexcept;

  // The panic's message, empty before one.
  std::string panic_message() const;

 private:
  struct AsyncWaiter {
    std::shared_ptr<FfiMailbox> mailbox;
    std::shared_ptr<const void> keep_alive;
  };
  struct Held {
    std::uint64_t handle;
    std::shared_ptr<FfiDelivery> delivery;
  };

  void route_event(std::unique_ptr<::livekit::proto::FfiEvent> event,
                   std::vector<std::uint64_t> handles);
  void fail_everything(const std::string& message);
  void forward_logs(const ::livekit::proto::FfiEvent& event) const;
  void close_window(FfiRoute kind);
  void remove_route(FfiRoute kind, std::uint64_t handle, const FfiSink* sink, bool tell_sink);

  Api api_;
  int pid_;
  mutable std::mutex mutex_;
  std::uint64_t next_async_id_ = 1;
  std::map<std::uint64_t, AsyncWaiter> async_waiters_;
  std::map<std::pair<FfiRoute, std::uint64_t>, std::shared_ptr<FfiSink>> routes_;
  std::map<FfiRoute, int> open_windows_;
  std::map<FfiRoute, std::vector<Held>> held_;
  // Buffers of requests that were in flight at a panic: the library may
  // still read them.
  std::vector<std::shared_ptr<const void>> kept_after_panic_;
  std::string panic_;
  std::mutex drops_mutex_;
  std::vector<std::uint64_t> deferred_drops_;
};

}  // namespace platform::livekit::internal
