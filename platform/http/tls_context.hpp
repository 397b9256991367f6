// TLS settings shared by the HTTP and WebSocket clients.
//
// Peers are always verified: the certificate chain against the system trust
// store and the certificate's names against the host in the URL, with SNI
// sent for host names. `TlsOptions` can add trusted certificates (PEM), which
// is how tests trust their own loopback servers; it cannot turn verification
// off. `TlsContext` owns the OpenSSL context built from the options; a client
// builds it once and shares it across its connections.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace platform::http {

struct TlsOptions {
  // PEM certificates trusted in addition to (or instead of) the system store.
  std::vector<std::string> extra_ca_pem;
  bool use_system_store = true;
};

class TlsContext {
 public:
  // Raises `morv_core::ValueError` when a given PEM certificate does not load.
  static std::shared_ptr<TlsContext> create(const TlsOptions& options);
  ~TlsContext();

  boost::asio::ssl::context& native() noexcept { return *context_; }

 private:
  TlsContext();
  std::unique_ptr<boost::asio::ssl::context> context_;
};

}  // namespace platform::http
