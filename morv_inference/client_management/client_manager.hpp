// A caller-owned tracker that shares one provider client per client
// configuration and closes every client it handed out.
//
// A caller that builds several invokers together makes one manager, puts it in
// the `manager` field of the (persistent) `ClientConfig` it gives them, and
// releases it once at the end:
//
//   auto manager = std::make_shared<ClientManager>();
//   auto config = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager);
//   // build invokers with `config`, call them
//   co_await manager->release_resources();
//
// Invokers share a client only when they get the same `ClientConfig` object
// (by pointer, never by value), target the same provider and have equal
// connection identities. One configuration reused for one provider with other
// connection details throws `morv_core::ValueError`. Once a release has begun
// the manager hands out untracked clients with a warning.
//
// `release_resources` closes every tracked client one after another. A close
// that fails leaves its client tracked for the next release and is rethrown
// unchanged when it is the only failure; several failures are thrown together
// as an `ExceptionGroup`. Cancellation ends a release at once, with nothing
// forgotten.
//
// A manager runs on one event loop and is not for use from other threads.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/schema/config.hpp"

namespace morv_inference::client_management {

// What a tracker needs of a client: something it can close and test.
// `HookedClient` implements it for any raw provider client.
class ManagedClient {
 public:
  virtual ~ManagedClient() = default;
  // Closes the client and releases its connections.
  virtual boost::asio::awaitable<void> close() = 0;
  // Never suspends or blocks.
  virtual bool is_closed() const = 0;
};

// Several failures raised together, in the order in which they happened.
class ExceptionGroup : public std::runtime_error, public morv_core::PyException {
 public:
  ExceptionGroup(const std::string& message, std::vector<std::exception_ptr> exceptions)
      : std::runtime_error(message), exceptions_(std::move(exceptions)) {}
  const char* type_name() const noexcept override { return "ExceptionGroup"; }
  const std::vector<std::exception_ptr>& exceptions() const noexcept { return exceptions_; }

 private:
  std::vector<std::exception_ptr> exceptions_;
};

// The connection parameters of an invoker (its client arguments) as a JSON
// object. Objects compare key by key, whatever their order.
using ClientIdentity = morv_core::Json;

class ClientManager {
 public:
  using ClientPtr = std::shared_ptr<ManagedClient>;
  using Factory = std::function<ClientPtr()>;
  using ConfigPtr = std::shared_ptr<const schema::ClientConfig>;

  struct Acquired {
    ClientPtr client;
    // False only for the untracked client of a closing or closed manager.
    bool tracked = false;
  };

  // One tracked client; exposed for tests and diagnostics.
  struct TrackedClient {
    ClientPtr client;
    ClientIdentity identity;
    // Never keeps the configuration alive.
    std::weak_ptr<const schema::ClientConfig> config_ref;
    std::optional<std::string> provider;

    // Throws ValueError when `client` is null.
    static TrackedClient create(ClientPtr client, ClientIdentity identity,
                                std::weak_ptr<const schema::ClientConfig> config_ref,
                                std::optional<std::string> provider);
  };

  ClientManager();
  ClientManager(const ClientManager&) = delete;
  ClientManager& operator=(const ClientManager&) = delete;

  bool is_closing() const noexcept { return closing_; }
  bool is_closed() const noexcept { return closed_; }

  // The live client for `config` and `provider` (derived from `model_id_log`
  // when absent), built with `factory` on a miss, on a closed tracked client,
  // and on the fallback of a closing or closed manager. Never suspends.
  // Throws ValueError for a configuration reused with another identity, and
  // whatever `factory` throws.
  Acquired get_or_create(const ConfigPtr& config, const Factory& factory,
                         const ClientIdentity& identity, std::string_view model_id_log,
                         std::optional<std::string> provider = std::nullopt);

  // Closes every tracked client; see the header comment for failures.
  boost::asio::awaitable<void> release_resources();

  // Scope form: `aenter` gives the manager, `aexit` releases it. A failed
  // release wins over the scope's own error (`error`), which `aexit` never
  // swallows: callers rethrow it themselves, as `with_client_manager` does.
  boost::asio::awaitable<ClientManager*> aenter() { co_return this; }
  boost::asio::awaitable<void> aexit(std::exception_ptr error = nullptr);

  // Every tracked entry, buckets in insertion order.
  std::vector<TrackedClient> tracked_clients() const;

 private:
  struct Bucket {
    std::uintptr_t key = 0;
    std::vector<TrackedClient> entries;
  };
  struct BucketResult {
    std::vector<TrackedClient> remaining;
    std::vector<std::exception_ptr> errors;
  };

  Bucket& bucket_for(std::uintptr_t key);
  boost::asio::awaitable<BucketResult> close_bucket(const std::vector<TrackedClient>& bucket);

  std::vector<Bucket> tracked_;
  bool closed_ = false;
  bool closing_ = false;
  morv_core::AsyncMutex release_lock_;
};

// True when two identities hold the same keys with equal values; nested
// objects compare the same way.
bool same_identity(const ClientIdentity& a, const ClientIdentity& b);

// The provider part of a model id's log form: the text before the first "/",
// else before the first ":", else none.
std::optional<std::string> provider_from_log_form(std::string_view model_id_log);

// Runs `body(manager)` and releases the manager on every path. The body's
// error propagates after the release, unless the release itself fails.
template <class Body>
auto with_client_manager(ClientManager& manager, Body body) -> decltype(body(manager)) {
  std::exception_ptr error;
  using Result = typename decltype(body(manager))::value_type;
  if constexpr (std::is_void_v<Result>) {
    try {
      co_await body(manager);
    } catch (...) {
      error = std::current_exception();
    }
    co_await manager.aexit(error);
    if (error)
      std::rethrow_exception(error);
  } else {
    std::optional<Result> result;
    try {
      result.emplace(co_await body(manager));
    } catch (...) {
      error = std::current_exception();
    }
    co_await manager.aexit(error);
    if (error)
      std::rethrow_exception(error);
    co_return std::move(*result);
  }
}

}  // namespace morv_inference::client_management
