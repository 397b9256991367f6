/*
 * Keeps clients in buckets keyed by the address of their configuration, and inside a bucket tells
 * them apart by provider. `get_or_create` serves a live match or builds and records a new client,
 * while `release_resources` closes the recorded ones in turn. The two meet in the `closing_` and
 * `closed_` flags: once either is set, lookups leave `tracked_` untouched, which lets a release
 * suspend in the middle of its walk.
 */
#include "morv_inference/client_management/client_manager.hpp"

#include <algorithm>

#include "morv_core/logger_manager.hpp"

namespace morv_inference::client_management {

namespace {

const morv_core::Logger& logger() {
  static const morv_core::Logger instance =
      morv_core::LoggerManager().get_logger("morv_inference.client_management.client_manager");
  return instance;
}

// Separates provider and model name in a model id's log form.
constexpr std::string_view kProviderSeparator = "/";

constexpr std::string_view kIdentityMismatch =
    "ClientConfig reused across invokers with different connection identity. Build one "
    "ClientConfig per distinct api_key/base_url.";

// An address can be reused once its configuration is freed, so a key match alone proves nothing;
// `get_or_create` also checks `config_ref`.
std::uintptr_t key_of(const ClientManager::ConfigPtr& config) {
  return reinterpret_cast<std::uintptr_t>(config.get());
}

}  // namespace

// Recurses through objects and arrays and leaves other values to `==`. With sizes equal, finding
// each key of `a` in `b` proves the key sets match, so no reverse pass is needed. Array order
// counts: [1, 2] differs from [2, 1].
bool same_identity(const ClientIdentity& a, const ClientIdentity& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size())
      return false;
    for (const auto& [key, value] : a.items()) {
      const auto found = b.find(key);
      if (found == b.end() || !same_identity(value, *found))
        return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size())
      return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_identity(a[i], b[i]))
        return false;
    }
    return true;
  }
  return a == b;
}

// A slash anywhere wins over an earlier colon: "a:b/c" gives "a:b", "a:b" gives "a" and "abc"
// gives none. A leading separator gives an empty provider, which is not the same as none.
std::optional<std::string> provider_from_log_form(std::string_view model_id_log) {
  if (const auto slash = model_id_log.find(kProviderSeparator); slash != std::string_view::npos) {
    return std::string(model_id_log.substr(0, slash));
  }
  if (const auto colon = model_id_log.find(':'); colon != std::string_view::npos) {
    return std::string(model_id_log.substr(0, colon));
  }
  return std::nullopt;
}

ClientManager::TrackedClient ClientManager::TrackedClient::create(
    ClientPtr client, ClientIdentity identity, std::weak_ptr<const schema::ClientConfig> config_ref,
    std::optional<std::string> provider) {
  // Lookups and releases dereference the stored client without a check, so null is stopped here.
  if (!client) {
    throw morv_core::ValueError(
        "client: expected a managed client with close() and is_closed(), got None.");
  }
  return TrackedClient{std::move(client), std::move(identity), std::move(config_ref),
                       std::move(provider)};
}

ClientManager::ClientManager() = default;

// Adds an empty bucket on a miss. The returned reference lasts only until `tracked_` grows or is
// replaced, so don't hold it across code that may do either.
ClientManager::Bucket& ClientManager::bucket_for(std::uintptr_t key) {
  auto found = std::find_if(tracked_.begin(), tracked_.end(),
                            [key](const Bucket& bucket) { return bucket.key == key; });
  if (found != tracked_.end())
    return *found;
  return tracked_.emplace_back(Bucket{key, {}});
}

ClientManager::Acquired ClientManager::get_or_create(const ConfigPtr& config,
                                                     const Factory& factory,
                                                     const ClientIdentity& identity,
                                                     std::string_view model_id_log,
                                                     std::optional<std::string> provider) {
  if (!config) {
    throw morv_core::ValueError("ClientManager needs the ClientConfig the client is made for.");
  }
  if (closed_ || closing_) {
    logger().warning(
        "ClientManager is closed or closing; falling back to unmanaged client for " +
        std::string(model_id_log) +
        ". This client will not be tracked; call release_resources() on its invoker directly.");
    return Acquired{factory(), false};
  }
  if (!provider) {
    provider = provider_from_log_form(model_id_log);
  }
  const std::uintptr_t key = key_of(config);
  auto& entries = bucket_for(key).entries;
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    // A stale entry (its configuration is gone, or another object took its
    // address) never matches and waits for the next release.
    if (entry->config_ref.lock() != config || entry->provider != provider) {
      continue;
    }
    // Checked before `is_closed`, so a different identity throws even when the tracked client is
    // already closed.
    if (!same_identity(entry->identity, identity)) {
      throw morv_core::ValueError(std::string(kIdentityMismatch));
    }
    if (!entry->client->is_closed()) {
      return Acquired{entry->client, true};
    }
    // Erasing invalidates `entry`, hence the `break` below. The closed client is forgotten before
    // the factory runs, so it stays forgotten if the factory throws.
    entries.erase(entry);
    logger().debug("Rebuilding closed manager-tracked client for " + std::string(model_id_log) +
                   ".");
    break;
  }
  // Nothing is recorded until the factory succeeds; if it throws, at most an empty bucket is left,
  // and the next completed walk of a release drops it.
  auto tracked = TrackedClient::create(factory(), identity, config, std::move(provider));
  // `entries` may have moved if the factory reached this manager again.
  auto& bucket = bucket_for(key);
  bucket.entries.push_back(std::move(tracked));
  return Acquired{bucket.entries.back().client, true};
}

// Closes the entries in order and carries on after an ordinary failure. Each failed entry goes to
// `remaining` with its exception at the same index in `errors`.
boost::asio::awaitable<ClientManager::BucketResult> ClientManager::close_bucket(
    const std::vector<TrackedClient>& bucket) {
  BucketResult result;
  for (const auto& entry : bucket) {
    std::exception_ptr failure;
    try {
      co_await entry.client->close();
    } catch (const std::exception& error) {
      // Cancellation must leave the loop; counted as a failed close, it would let the remaining
      // closes go on.
      if (morv_core::is_cancellation(std::current_exception()))
        throw;
      logger().warning("Failed to close a client tracked by ClientManager (" +
                       morv_core::exception_type_name(error) + ": " + error.what() + ").");
      failure = std::current_exception();
    }
    if (failure) {
      result.remaining.push_back(entry);
      result.errors.push_back(failure);
    }
  }
  co_return result;
}

boost::asio::awaitable<void> ClientManager::release_resources() {
  // A second caller waits here. It then returns at once if the first release succeeded, or retries
  // the clients still tracked if it failed.
  auto lock = co_await release_lock_.scoped_lock();
  if (closed_)
    co_return;
  closing_ = true;
  // Clears `closing_` on return, error and cancellation alike. Left set, it would make every later
  // `get_or_create` hand out untracked clients.
  struct ClosingReset {
    bool& closing;
    ~ClosingReset() { closing = false; }
  } reset{closing_};

  std::vector<std::exception_ptr> errors;
  std::vector<Bucket> kept;
  // `get_or_create` leaves `tracked_` alone while closing, so the walk is safe
  // across the awaited closes; on cancellation `tracked_` stays as it was.
  for (const auto& bucket : tracked_) {
    auto [remaining, bucket_errors] = co_await close_bucket(bucket.entries);
    errors.insert(errors.end(), bucket_errors.begin(), bucket_errors.end());
    if (!remaining.empty()) {
      kept.push_back(Bucket{bucket.key, std::move(remaining)});
    }
  }
  // Only the failures stay tracked: if the second of three closes fails, the next release closes
  // just that one. After a cancelled walk, clients already closed are still listed and get
  // `close()` again, which a closed `HookedClient` answers by returning at once.
  tracked_ = std::move(kept);
  if (errors.size() == 1) {
    std::rethrow_exception(errors.front());
  }
  if (!errors.empty()) {
    throw ExceptionGroup("Failed to close one or more managed clients", std::move(errors));
  }
  // Reached only without errors, so after a failed release the manager tracks new clients again.
  closed_ = true;
}

boost::asio::awaitable<void> ClientManager::aexit(std::exception_ptr /*error*/) {
  co_await release_resources();
}

// The copies share ownership of the clients, so a held snapshot keeps them alive after the manager
// drops them.
std::vector<ClientManager::TrackedClient> ClientManager::tracked_clients() const {
  std::vector<TrackedClient> all;
  for (const auto& bucket : tracked_) {
    all.insert(all.end(), bucket.entries.begin(), bucket.entries.end());
  }
  return all;
}

}  // namespace morv_inference::client_management
