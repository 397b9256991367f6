// How a provider invoker owns the network client of its provider.
//
// The invoker's `ClientConfig` picks the lifecycle. Ephemeral (the default):
// every provider call gets a fresh client, closed when the call's scope ends
// on every path. Persistent: one client is built at registration (through the
// configuration's `ClientManager` when it names one), reused across calls,
// rebuilt under a lock after it was released or closed, and closed by
// `release_resources` unless the manager owns it or it wraps the caller's
// `http_client`.
//
//   class MyInvoker : public BaseLMInvoker,
//                     public PersistentClientMixin<HookedClient<platform::http::HttpClient>> {
//     void initialize() {
//       register_client(client_config(), identity, _model_id());
//     }
//     std::shared_ptr<HookedClient<platform::http::HttpClient>> create_client() override {
//       return std::make_shared<HookedClient<platform::http::HttpClient>>(
//           std::make_shared<platform::http::HttpClient>(options));
//     }
//     boost::asio::awaitable<Json> call() {
//       co_return co_await with_client([&](auto& client) -> boost::asio::awaitable<Json> {
//         auto response = co_await client->send(request);
//         co_return response.json();
//       });
//     }
//   };
//
// `Client` is a `ManagedClient` with an `aenter()` and an
// `aexit(std::exception_ptr)` scope, as `HookedClient<T>` is. Errors of
// building, entering, exiting and closing clients reach the caller unchanged;
// the misuse errors are `morv_core::RuntimeError`s with fixed messages.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/client_management/hooked_client.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "platform/raw_provider_error.hpp"

namespace morv_inference::client_management {

template <class Client>
concept ScopedManagedClient = std::derived_from<Client, ManagedClient> &&
    requires(Client& client, std::exception_ptr error) {
  client.aenter();
  client.aexit(error);
};

namespace persistent_client_detail {

template <class Client>
struct RawOf {
  using type = Client;
  static constexpr bool hooked = false;
};
template <class T>
struct RawOf<HookedClient<T>> {
  using type = T;
  static constexpr bool hooked = true;
};

void log_skipped_release(const schema::ModelId& model_id);
[[noreturn]] void throw_register_before_config();
[[noreturn]] void throw_ensure_in_ephemeral();
[[noreturn]] void throw_client_read_in_ephemeral();
[[noreturn]] void throw_client_not_retained();
[[noreturn]] void throw_client_set_in_ephemeral();
[[noreturn]] void throw_shared_client_of_other_type();
[[noreturn]] void throw_no_client_created();

}  // namespace persistent_client_detail

template <ScopedManagedClient Client>
class PersistentClientMixin {
 public:
  using ClientPtr = std::shared_ptr<Client>;
  // The provider's own client type: `T` for `HookedClient<T>`, else `Client`.
  using RawClient = typename persistent_client_detail::RawOf<Client>::type;

  PersistentClientMixin(const PersistentClientMixin&) = delete;
  PersistentClientMixin& operator=(const PersistentClientMixin&) = delete;

  // Read anew by every operation.
  bool is_ephemeral() const {
    return !client_config_ || client_config_->lifecycle() == schema::ClientLifecycle::kEphemeral;
  }

  // The retained client, unwrapped from its `HookedClient`; null before
  // registration and after a release. RuntimeError in ephemeral mode.
  std::shared_ptr<RawClient> client() const {
    if (is_ephemeral())
      persistent_client_detail::throw_client_read_in_ephemeral();
    auto stored = load_client().first;
    if constexpr (persistent_client_detail::RawOf<Client>::hooked) {
      return stored ? stored->raw_client() : nullptr;
    } else {
      return stored;
    }
  }

  // Replaces the retained client with one the invoker owns (it closes it on
  // release); a raw client is wrapped with its default teardown hook. The
  // previous client is neither closed nor detached. RuntimeError in ephemeral
  // mode; ValueError for a raw client without a close method.
  void set_client(ClientPtr client) {
    if (is_ephemeral())
      persistent_client_detail::throw_client_set_in_ephemeral();
    store_client(std::move(client), false);
  }
  template <class Raw = RawClient>
  requires(persistent_client_detail::RawOf<Client>::hooked&&
               std::same_as<Raw, RawClient>) void set_client(std::shared_ptr<Raw> raw_client) {
    if (is_ephemeral())
      persistent_client_detail::throw_client_set_in_ephemeral();
    store_client(std::make_shared<Client>(std::move(raw_client)), false);
  }

  // Closes the retained client of persistent mode, once, and forgets it; the
  // next call builds a new one. Does nothing in ephemeral mode or for a client
  // that a `ClientManager` tracks. A failed close leaves the client in place.
  boost::asio::awaitable<void> release_resources() {
    if (is_ephemeral())
      co_return;
    auto lock = co_await client_lock_.scoped_lock();
    auto [client, managed] = load_client();
    if (managed) {
      persistent_client_detail::log_skipped_release(model_id_);
      co_return;
    }
    // A client around the caller's transport is the caller's to close.
    const bool externally_managed = client_config_->http_client() != nullptr;
    if (client && !externally_managed && !client->is_closed()) {
      co_await client->close();
    }
    store_client(nullptr, false);
  }

 protected:
  PersistentClientMixin() = default;
  virtual ~PersistentClientMixin() = default;

  // Builds one new client from the invoker's own settings; knows nothing of
  // the manager.
  virtual ClientPtr create_client() = 0;

  // The retained client when a call can use it as it is (the common case
  // of a persistent or shared client); null when the call must go through
  // `with_client`, which makes, rebuilds or enters one. A caller holds the
  // pointer for the whole call, as `with_client` does.
  ClientPtr ready_client_for_call() const { return is_ephemeral() ? nullptr : ready_client(); }

  // The retained client as a provider invoker's own `client()` hands it
  // out; there an ephemeral read is a RuntimeError "client is not available
  // in ephemeral mode; no client is retained between calls.".
  std::shared_ptr<RawClient> retained_client() const {
    if (is_ephemeral())
      persistent_client_detail::throw_client_not_retained();
    return client();
  }

  // Stores the settings and, in persistent mode, builds the first client.
  // `client_kwargs` is the invoker's connection identity (API key, base URL,
  // headers ...). RuntimeError when `client_config` is null; errors of the
  // first build propagate.
  void register_client(std::shared_ptr<const schema::ClientConfig> client_config,
                       ClientIdentity client_kwargs, schema::ModelId model_id) {
    if (!client_config)
      persistent_client_detail::throw_register_before_config();
    client_config_ = std::move(client_config);
    client_kwargs_ = std::move(client_kwargs);
    model_id_ = std::move(model_id);
    if (is_ephemeral()) {
      store_client(nullptr, false);
      return;
    }
    auto [client, managed] = build_client();
    store_client(std::move(client), managed);
  }

  // As `register_client`, for clients whose construction already looks up
  // what only a provider call should fail on (credentials, region): a
  // provider failure of the first build is left to the first call, which
  // builds the client again where the invoker translates its errors.
  void register_client_deferring_provider_errors(
      std::shared_ptr<const schema::ClientConfig> client_config, ClientIdentity client_kwargs,
      schema::ModelId model_id) {
    try {
      register_client(std::move(client_config), std::move(client_kwargs), std::move(model_id));
    } catch (const platform::RawProviderError&) {
      if (!client_config_)
        throw;
      store_client(nullptr, false);
    }
  }

  // A new client and whether the configuration's manager tracks it.
  std::pair<ClientPtr, bool> build_client() {
    const auto& manager = client_config_->manager();
    if (!manager)
      return {created_client(), false};
    auto acquired = manager->get_or_create(
        client_config_, [this]() -> ClientManager::ClientPtr { return created_client(); },
        client_kwargs_, model_id_.to_log_string(),
        std::string(morv_core::to_string(model_id_.provider)));
    auto client = std::dynamic_pointer_cast<Client>(acquired.client);
    if (!client)
      persistent_client_detail::throw_shared_client_of_other_type();
    return {std::move(client), acquired.tracked};
  }

  // Runs `body(Client&)` (returning an awaitable) with the client of this
  // call: a fresh one, exited on every path (ephemeral), or the retained one
  // (persistent). The body's error always reaches the caller, even when the
  // client's exit would suppress it; a failing exit wins.
  template <class Body>
  auto with_client(Body body) -> decltype(body(std::declval<Client&>())) {
    using Result = typename decltype(body(std::declval<Client&>()))::value_type;
    if (!is_ephemeral()) {
      // Held for the call, so a release under it cannot free the client. A
      // retained client that needs no rebuild is taken without the extra
      // coroutine frame of ensure_client.
      ClientPtr client = ready_client();
      if (!client)
        client = co_await ensure_client();
      co_return co_await body(*client);
    }
    ClientPtr client = created_client();
    Client* entered = client.get();
    using Entered = typename decltype(client->aenter())::value_type;
    if constexpr (std::is_convertible_v<Entered, Client*>) {
      entered = co_await client->aenter();
    } else {
      co_await client->aenter();
    }
    std::exception_ptr error;
    std::optional<StoredResult<Result>> result;
    try {
      if constexpr (std::is_void_v<Result>) {
        co_await body(*entered);
        result.emplace();
      } else {
        result.emplace(co_await body(*entered));
      }
    } catch (...) {
      error = std::current_exception();
    }
    co_await client->aexit(error);
    if (error)
      std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Result>) {
      co_return std::move(*result);
    }
  }

  // The retained client, rebuilt once when it is missing, closed, or tracked
  // by a manager that is shutting down. RuntimeError in ephemeral mode.
  boost::asio::awaitable<ClientPtr> ensure_client() {
    if (is_ephemeral())
      persistent_client_detail::throw_ensure_in_ephemeral();
    if (needs_rebuild()) {
      auto lock = co_await client_lock_.scoped_lock();
      if (needs_rebuild()) {
        // The replaced client is not closed: a closed one needs nothing and a
        // manager-tracked one belongs to its manager.
        auto [client, managed] = build_client();
        store_client(std::move(client), managed);
      }
    }
    co_return load_client().first;
  }

 private:
  template <class R>
  using StoredResult = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  ClientPtr created_client() {
    ClientPtr client = create_client();
    if (!client)
      persistent_client_detail::throw_no_client_created();
    return client;
  }

  bool needs_rebuild() const { return ready_client() == nullptr; }

  // The retained client when it can serve a call as it is; null when it must
  // be rebuilt first.
  ClientPtr ready_client() const {
    auto [client, managed] = load_client();
    if (!client || client->is_closed())
      return nullptr;
    if (managed) {
      const auto& manager = client_config_->manager();
      if (manager && (manager->is_closing() || manager->is_closed()))
        return nullptr;
    }
    return client;
  }

  std::pair<ClientPtr, bool> load_client() const {
    std::lock_guard guard(state_mutex_);
    return {client_, client_is_managed_};
  }

  void store_client(ClientPtr client, bool managed) {
    std::lock_guard guard(state_mutex_);
    client_ = std::move(client);
    client_is_managed_ = managed;
  }

  std::shared_ptr<const schema::ClientConfig> client_config_;
  ClientIdentity client_kwargs_ = ClientIdentity::object();
  schema::ModelId model_id_{};
  // Guards the two fields below for readers on other threads; never held
  // across a suspension.
  mutable std::mutex state_mutex_;
  ClientPtr client_;
  bool client_is_managed_ = false;
  // Serialises rebuilds and releases of the retained client.
  morv_core::AsyncMutex client_lock_;
};

}  // namespace morv_inference::client_management
