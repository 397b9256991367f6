// The OpenSSL context a client builds once from its `TlsOptions` and shares
// across its connections (and that must outlive every TLS stream made from it).
#pragma once

#include <memory>

#include "platform/http/tls_options.hpp"

namespace boost::asio::ssl {
class context;
}

namespace platform::http::internal {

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

}  // namespace platform::http::internal
