// The base of every embedding invoker that reaches its service through a
// platform client: the client's ownership in the three modes of the
// invoker's `ClientConfig`, its release, and the one missing-key check.
//
//   class MyEMInvoker : public ProviderEMInvoker<platform::my::Client> {
//    public:
//     std::string class_name() const override { return "MyEMInvoker"; }
//    protected:
//     void initialize() override {
//       BaseEMInvoker::initialize();
//       client_options_ = platform::my::ClientOptions::read(client_kwargs_);  // fails construction
//       register_provider_client(
//           client_management::identity_with_secret(client_kwargs_, "api_key", api_key_));
//     }
//     std::shared_ptr<platform::my::Client> create_provider_client() override {
//       return std::make_shared<platform::my::Client>(client_options_);
//     }
//     boost::asio::awaitable<std::vector<Vector>> _invoke(
//         const std::vector<FormattedContent>& content, const Json& hyperparameters) override {
//       Json body = {{"input", _parse_texts_and_images(content)}};
//       co_return co_await with_client([&](ProviderClient& client) {
//         return client->embed(body);
//       });
//     }
//    private:
//     Json client_kwargs_;
//     morv_core::SecretString api_key_;
//     platform::my::ClientOptions client_options_;
//   };
//
// Ephemeral (the default): a client per provider call, closed when the call
// ends on every path. Persistent: one client built at construction, kept
// until `release_resources` closes it, rebuilt by the next call. Shared: the
// configuration's `ClientManager` hands out one client per identity and owns
// its close. The identity carries the key only as a digest.
//
// A platform client with a blocking `close()` is closed in place (it only
// drops its sockets), never on the worker pool.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "morv_core/secret_string.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/client_management/hooked_client.hpp"
#include "morv_inference/client_management/persistent_client_mixin.hpp"
#include "morv_inference/em_invoker/em_invoker.hpp"

namespace morv_inference::em_invoker {

// `key` when it is given and not empty, else the variable's value. ValueError
// "If `api_key` is not provided, the `<variable>` environment variable must
// be set." when neither holds one. The one check every family makes.
morv_core::SecretString required_key(const std::optional<morv_core::SecretString>& key,
                                     std::string_view variable);

namespace provider_em_detail {

template <class Raw>
concept ClosesInPlace = requires(Raw& client) {
  { client.close() } -> std::same_as<void>;
};

}  // namespace provider_em_detail

template <class Raw>
class ProviderEMInvoker
    : protected client_management::PersistentClientMixin<client_management::HookedClient<Raw>>,
      public BaseEMInvoker {
 public:
  using ProviderClient = client_management::HookedClient<Raw>;
  using Mixin = client_management::PersistentClientMixin<ProviderClient>;

  // The retained client of a persistent configuration (null after a release
  // until the next call). RuntimeError in ephemeral mode.
  std::shared_ptr<Raw> client() const { return this->retained_client(); }

  boost::asio::awaitable<void> release_resources() override { return Mixin::release_resources(); }

 protected:
  using BaseEMInvoker::BaseEMInvoker;

  bool _supports_client_config() const override { return true; }

  // One new platform client from the invoker's settings.
  virtual std::shared_ptr<Raw> create_provider_client() = 0;

  std::shared_ptr<ProviderClient> create_client() final {
    std::shared_ptr<Raw> raw = create_provider_client();
    if constexpr (provider_em_detail::ClosesInPlace<Raw>) {
      return std::make_shared<ProviderClient>(std::move(raw), [](Raw& client) { client.close(); });
    } else {
      return std::make_shared<ProviderClient>(std::move(raw));
    }
  }

  // The last step of a provider's `initialize`: in persistent mode it builds
  // the first client, whose errors fail the construction.
  void register_provider_client(client_management::ClientIdentity identity) {
    this->register_client(client_config(), std::move(identity), model_id_record());
  }
  // The same for a client whose construction looks up credentials: a
  // provider failure of the first build is left to the first call.
  void register_provider_client_deferring_provider_errors(
      client_management::ClientIdentity identity) {
    this->register_client_deferring_provider_errors(client_config(), std::move(identity),
                                                    model_id_record());
  }
};

}  // namespace morv_inference::em_invoker
