#include "platform/livekit/internal/ffi_client.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <thread>
#include <utility>

#include "livekit_ffi/ffi.pb.h"
#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "platform/livekit/access_token.hpp"

namespace platform::livekit::internal {

namespace proto = ::livekit::proto;

namespace {

// The version this binding reports to the server beside the sdk "cpp".
constexpr const char* kSdkVersion = "0.1.0";
// Events held for a stream not yet routed, per kind of route.
constexpr std::size_t kMaxHeld = 1024;

// Set while the library's callback runs on this thread: nothing may call
// into the library then. Scoped to one synchronous call.
thread_local int t_in_callback = 0;

struct CallbackScope {
  CallbackScope() { ++t_in_callback; }
  ~CallbackScope() { --t_in_callback; }
};

FfiClient* g_client = nullptr;
// Set at exit: the library's threads outlive the statics a callback uses
// (the logger, protobuf's tables), so callbacks stop before those go.
std::atomic<bool> g_exiting = false;
std::atomic<int> g_callbacks_running = 0;

extern "C" {
static void morv_livekit_ffi_callback(const std::uint8_t* data, std::size_t len) {
  ++g_callbacks_running;
  if (!g_exiting && g_client != nullptr) {
    g_client->on_event(data, len);
  }
  --g_callbacks_running;
}

// Registered after the statics a callback uses exist, so it runs before they
// are destroyed, and no callback runs past it. (The library's dispose cannot
// run here: its runtime's thread-locals are gone by the time exit handlers
// run. Sessions leave their rooms before.)
static void morv_livekit_ffi_exit() {
  g_exiting = true;
  while (g_callbacks_running > 0) {
    std::this_thread::yield();
  }
}
}

void collect_handles(const google::protobuf::Message& message, std::vector<std::uint64_t>& out) {
  if (message.GetDescriptor() == proto::FfiOwnedHandle::descriptor()) {
    const auto& handle = static_cast<const proto::FfiOwnedHandle&>(message);
    if (handle.id() != 0) {
      out.push_back(handle.id());
    }
    return;
  }
  const google::protobuf::Reflection* reflection = message.GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const google::protobuf::FieldDescriptor* field : fields) {
    if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE ||
        field->is_map()) {
      continue;
    }
    if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        collect_handles(reflection->GetRepeatedMessage(message, field, i), out);
      }
    } else {
      collect_handles(reflection->GetMessage(message, field), out);
    }
  }
}

// The `async_id` of a callback event (every `...Callback` message has one).
std::optional<std::uint64_t> async_id_of(const proto::FfiEvent& event) {
  const google::protobuf::FieldDescriptor* field =
      proto::FfiEvent::descriptor()->FindFieldByNumber(static_cast<int>(event.message_case()));
  if (field == nullptr || field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
    return std::nullopt;
  }
  const google::protobuf::Message& body = event.GetReflection()->GetMessage(event, field);
  const google::protobuf::FieldDescriptor* id = body.GetDescriptor()->FindFieldByName("async_id");
  if (id == nullptr || id->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_UINT64 ||
      id->is_repeated()) {
    return std::nullopt;
  }
  return body.GetReflection()->GetUInt64(body, id);
}

const morv_core::Logger& ffi_logger() {
  static const morv_core::Logger logger =
      morv_core::LoggerManager().get_logger("platform.livekit.ffi");
  return logger;
}

FfiClient* create_instance() {
  const FfiLibrary& library = ffi_library();
  if (!library.loaded()) {
    throw morv_core::ImportError(library.error);
  }
  // Lives as long as the process: the library's threads may call back at
  // any time until it ends.
  auto* client = new FfiClient({library.functions.request, library.functions.drop_handle});
  g_client = client;
  ffi_logger();
  proto::FfiEvent::descriptor();
  std::atexit(&morv_livekit_ffi_exit);
  library.functions.initialize(&morv_livekit_ffi_callback, true, "cpp", kSdkVersion);
  return client;
}

}  // namespace

OwnedHandle::OwnedHandle(OwnedHandle&& other) noexcept
    : client_(other.client_), id_(std::exchange(other.id_, 0)) {}

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
  if (this != &other) {
    reset();
    client_ = other.client_;
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

std::uint64_t OwnedHandle::release() noexcept {
  return std::exchange(id_, 0);
}

void OwnedHandle::reset() noexcept {
  if (id_ != 0 && client_ != nullptr) {
    client_->drop(std::exchange(id_, 0));
  }
  id_ = 0;
}

FfiDelivery::FfiDelivery(FfiClient& client, std::unique_ptr<proto::FfiEvent> event,
                         std::vector<std::uint64_t> handles)
    : client_(client), event_(std::move(event)), handles_(std::move(handles)) {}

FfiDelivery::~FfiDelivery() {
  for (std::uint64_t handle : handles_) {
    client_.drop(handle);
  }
}

OwnedHandle FfiDelivery::take(std::uint64_t id) {
  std::lock_guard guard(mutex_);
  const auto it = std::find(handles_.begin(), handles_.end(), id);
  if (id == 0 || it == handles_.end()) {
    return {};
  }
  handles_.erase(it);
  return OwnedHandle(&client_, id);
}

const proto::FfiEvent& FfiMessage::event() const {
  if (failure) {
    std::rethrow_exception(failure);
  }
  if (!delivery) {
    throw morv_core::RuntimeError("This LiveKit stream has ended");
  }
  return delivery->event();
}

void FfiPostingSink::deliver(FfiMessage message) {
  boost::asio::post(executor_, [handler = handler_, message = std::move(message)]() mutable {
    handler(std::move(message));
  });
}

FfiClient::FfiClient(Api api) : api_(api), pid_(static_cast<int>(getpid())) {}

FfiClient& FfiClient::instance() {
  static FfiClient* client = create_instance();
  return *client;
}

void FfiClient::on_event(const std::uint8_t* data, std::size_t len) noexcept {
  CallbackScope scope;
  try {
    auto event = std::make_unique<proto::FfiEvent>();
    // Required fields are the library's to fill; it never checks them.
    if (!event->ParsePartialFromArray(data, static_cast<int>(len))) {
      ffi_logger().warning("LiveKit sent an event that does not parse (%s bytes)",
                           std::to_string(len));
      return;
    }
    if (event->has_logs()) {
      forward_logs(*event);
      return;
    }
    if (event->has_panic()) {
      fail_everything(without_tokens(event->panic().message()));
      return;
    }
    std::vector<std::uint64_t> handles;
    collect_handles(*event, handles);
    // A handle the event names twice is still one handle, dropped once.
    std::sort(handles.begin(), handles.end());
    handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
    route_event(std::move(event), std::move(handles));
  } catch (const std::exception& error) {
    // Memory ran out copying an event: it is lost, the library goes on.
    ffi_logger().warning("A LiveKit event was lost: %s", error.what());
  }
}

void FfiClient::route_event(std::unique_ptr<proto::FfiEvent> event,
                            std::vector<std::uint64_t> handles) {
  std::optional<std::pair<FfiRoute, std::uint64_t>> key;
  if (event->has_room_event()) {
    key.emplace(FfiRoute::kRoom, event->room_event().room_handle());
  } else if (event->has_audio_stream_event()) {
    key.emplace(FfiRoute::kAudioStream, event->audio_stream_event().stream_handle());
  } else if (event->has_text_stream_reader_event()) {
    key.emplace(FfiRoute::kTextReader, event->text_stream_reader_event().reader_handle());
  }
  const std::optional<std::uint64_t> async_id = key ? std::nullopt : async_id_of(*event);
  auto delivery = std::make_shared<FfiDelivery>(*this, std::move(event), std::move(handles));
  // Delivered under the lock, so the events of one route keep their order
  // against the held ones `route` hands over. Sinks only queue or post.
  std::lock_guard guard(mutex_);
  if (async_id) {
    const auto it = async_waiters_.find(*async_id);
    if (it != async_waiters_.end()) {
      AsyncWaiter waiter = std::move(it->second);
      async_waiters_.erase(it);
      waiter.mailbox->deliver(FfiMessage{std::move(delivery), nullptr});
    }
    return;
  }
  if (!key) {
    return;  // not an event this binding waits for: its handles are dropped
  }
  if (const auto it = routes_.find(*key); it != routes_.end()) {
    it->second->deliver(FfiMessage{std::move(delivery), nullptr});
    return;
  }
  if (open_windows_[key->first] > 0) {
    std::vector<Held>& held = held_[key->first];
    if (held.size() == kMaxHeld) {
      held.erase(held.begin());
    }
    held.push_back(Held{key->second, std::move(delivery)});
  }
}

void FfiClient::fail_everything(const std::string& message) {
  ffi_logger().error("LiveKit's client core panicked: %s", message);
  const std::exception_ptr failure =
      std::make_exception_ptr(morv_core::RuntimeError("LiveKit's client core failed: " + message));
  std::map<std::uint64_t, AsyncWaiter> waiters;
  std::map<std::pair<FfiRoute, std::uint64_t>, std::shared_ptr<FfiSink>> routes;
  std::lock_guard guard(mutex_);
  panic_ = message.empty() ? "panic" : message;
  waiters.swap(async_waiters_);
  routes.swap(routes_);
  for (auto& [id, waiter] : waiters) {
    waiter.mailbox->deliver(FfiMessage{nullptr, failure});
    if (waiter.keep_alive) {
      kept_after_panic_.push_back(std::move(waiter.keep_alive));
    }
  }
  for (auto& [key, sink] : routes) {
    sink->deliver(FfiMessage{nullptr, failure});
  }
  held_.clear();  // on a library thread: the handles are dropped later
}

void FfiClient::forward_logs(const proto::FfiEvent& event) const {
  for (const proto::LogRecord& record : event.logs().records()) {
    const std::string target = without_tokens(record.target());
    const std::string message = without_tokens(record.message());
    switch (record.level()) {
      case proto::LOG_ERROR:
        ffi_logger().error("%s: %s", target, message);
        break;
      case proto::LOG_WARN:
        ffi_logger().warning("%s: %s", target, message);
        break;
      default:
        ffi_logger().debug("%s: %s", target, message);
        break;
    }
  }
}

proto::FfiResponse FfiClient::request(const proto::FfiRequest& request) {
  if (static_cast<int>(getpid()) != pid_) {
    throw morv_core::RuntimeError(
        "LiveKit's client core was started before fork(); it cannot be used in the child "
        "process");
  }
  // Before the panic check: what the library's threads handed back is freed
  // even once no request can go on.
  drain_deferred_drops();
  if (std::string panic = panic_message(); !panic.empty()) {
    throw morv_core::RuntimeError("LiveKit's client core failed: " + panic);
  }
  const std::string body = request.SerializePartialAsString();
  const std::uint8_t* response_data = nullptr;
  std::size_t response_len = 0;
  const std::uint64_t handle = api_.request(reinterpret_cast<const std::uint8_t*>(body.data()),
                                            body.size(), &response_data, &response_len);
  if (handle == 0) {
    throw morv_core::RuntimeError("LiveKit's client core refused the request");
  }
  proto::FfiResponse response;
  const bool parsed = response.ParsePartialFromArray(response_data, static_cast<int>(response_len));
  api_.drop_handle(handle);
  if (!parsed) {
    throw morv_core::RuntimeError(
        "LiveKit's client core answered with a response that does not parse");
  }
  return response;
}

std::uint64_t FfiClient::new_async_id() {
  std::lock_guard guard(mutex_);
  return next_async_id_++;
}

std::shared_ptr<FfiMailbox> FfiClient::expect_async(std::uint64_t async_id,
                                                    std::shared_ptr<const void> keep_alive) {
  auto mailbox = std::make_shared<FfiMailbox>();
  std::lock_guard guard(mutex_);
  if (!panic_.empty()) {
    mailbox->deliver(FfiMessage{nullptr, std::make_exception_ptr(morv_core::RuntimeError(
                                             "LiveKit's client core failed: " + panic_))});
    return mailbox;
  }
  async_waiters_[async_id] = AsyncWaiter{mailbox, std::move(keep_alive)};
  return mailbox;
}

void FfiClient::forget_async(std::uint64_t async_id) {
  AsyncWaiter waiter;
  std::lock_guard guard(mutex_);
  if (const auto it = async_waiters_.find(async_id); it != async_waiters_.end()) {
    waiter = std::move(it->second);
    async_waiters_.erase(it);
  }
}

void FfiClient::route(FfiRoute kind, std::uint64_t handle, std::shared_ptr<FfiSink> sink) {
  std::lock_guard guard(mutex_);
  if (!panic_.empty()) {
    sink->deliver(FfiMessage{nullptr, std::make_exception_ptr(morv_core::RuntimeError(
                                          "LiveKit's client core failed: " + panic_))});
    return;
  }
  if (routes_.count({kind, handle}) != 0) {
    sink->deliver(FfiMessage{});
    return;
  }
  std::vector<Held>& held = held_[kind];
  for (auto it = held.begin(); it != held.end();) {
    if (it->handle == handle) {
      sink->deliver(FfiMessage{std::move(it->delivery), nullptr});
      it = held.erase(it);
    } else {
      ++it;
    }
  }
  routes_[{kind, handle}] = std::move(sink);
}

void FfiClient::end_route(FfiRoute kind, std::uint64_t handle, const FfiSink* sink) {
  remove_route(kind, handle, sink, /*tell_sink=*/true);
}

void FfiClient::unroute(FfiRoute kind, std::uint64_t handle, const FfiSink* sink) {
  remove_route(kind, handle, sink, /*tell_sink=*/false);
}

void FfiClient::remove_route(FfiRoute kind, std::uint64_t handle, const FfiSink* sink,
                             bool tell_sink) {
  // Released outside the lock: a mailbox may still hold events, whose
  // handles are dropped then.
  std::shared_ptr<FfiSink> removed;
  std::lock_guard guard(mutex_);
  const auto it = routes_.find({kind, handle});
  if (it == routes_.end() || it->second.get() != sink) {
    return;
  }
  removed = std::move(it->second);
  routes_.erase(it);
  if (tell_sink) {
    // Under the lock, as every delivery is: the end comes after them all.
    removed->deliver(FfiMessage{});
  }
}

FfiClient::RouteWindow::RouteWindow(FfiClient& client, FfiRoute kind)
    : client_(client), kind_(kind) {
  std::lock_guard guard(client_.mutex_);
  ++client_.open_windows_[kind_];
}

FfiClient::RouteWindow::~RouteWindow() {
  client_.close_window(kind_);
}

void FfiClient::close_window(FfiRoute kind) {
  std::vector<Held> unclaimed;
  {
    std::lock_guard guard(mutex_);
    if (--open_windows_[kind] == 0) {
      unclaimed.swap(held_[kind]);
    }
  }
}

void FfiClient::drop(std::uint64_t handle) noexcept {
  if (t_in_callback > 0) {
    try {
      std::lock_guard guard(drops_mutex_);
      deferred_drops_.push_back(handle);
    } catch (...) {
      // Out of memory: the handle stays with the library.
    }
    return;
  }
  drain_deferred_drops();
  api_.drop_handle(handle);
}

void FfiClient::drain_deferred_drops() noexcept {
  if (t_in_callback > 0) {
    return;
  }
  std::vector<std::uint64_t> drops;
  {
    std::lock_guard guard(drops_mutex_);
    drops.swap(deferred_drops_);
  }
  for (std::uint64_t handle : drops) {
    api_.drop_handle(handle);
  }
}

std::string FfiClient::panic_message() const {
  std::lock_guard guard(mutex_);
  return panic_;
}

}  // namespace platform::livekit::internal
