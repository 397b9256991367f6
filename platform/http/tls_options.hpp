// What a client trusts when it speaks TLS.
//
// Peers are always verified: the certificate chain against the system trust
// store and the certificate's names against the host in the URL, with SNI
// sent for host names. These options can add trusted certificates (PEM), which
// is how tests trust their own loopback servers; they cannot turn
// verification off.
#pragma once

#include <string>
#include <vector>

namespace platform::http {

struct TlsOptions {
  // PEM certificates trusted in addition to (or instead of) the system store.
  std::vector<std::string> extra_ca_pem;
  bool use_system_store = true;
};

}  // namespace platform::http
