// Certificates made at test time for the TLS loopback servers.
//
// `TestCertificate::self_signed` creates a fresh key pair and a self-signed
// certificate naming the given hosts (DNS names or IP addresses) in its
// subjectAltName. A client trusts the server by adding `certificate_pem` to
// its trusted certificates; without that, verification fails as it must.
#pragma once

#include <string>
#include <vector>

namespace morv_test {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;

  static TestCertificate self_signed(const std::vector<std::string>& hosts);
};

}  // namespace morv_test
