/*
 * Builds a client context that verifies the peer against the system store, the given PEM texts or
 * both, and hands it out only once every text has loaded.
 */
#include "platform/http/internal/tls_context.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>

#include "morv_core/errors.hpp"

namespace platform::http::internal {

TlsContext::TlsContext()
    : context_(std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client)) {
}

// Defined here because the header only forward-declares `context`, and `unique_ptr` needs the
// complete type to delete it.
TlsContext::~TlsContext() = default;

std::shared_ptr<TlsContext> TlsContext::create(const TlsOptions& options) {
  std::shared_ptr<TlsContext> tls(new TlsContext());
  auto& context = *tls->context_;
  // `tls_client` negotiates the version, so these flags are what leave TLS 1.2 as the lowest.
  context.set_options(boost::asio::ssl::context::default_workarounds |
                      boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                      boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
  context.set_verify_mode(boost::asio::ssl::verify_peer);
  if (options.use_system_store) {
    context.set_default_verify_paths();
  }
  for (const auto& pem : options.extra_ca_pem) {
    boost::system::error_code error;
    context.add_certificate_authority(boost::asio::buffer(pem), error);
    if (error) {
      throw morv_core::ValueError("Could not load a trusted certificate: " + error.message());
    }
  }
  return tls;
}

}  // namespace platform::http::internal
