/*
 * Builds a self-signed TLS certificate and its private key in memory with OpenSSL and returns both
 * as PEM text. One call generates a P-256 key, fills in the X.509 fields, adds the extensions,
 * signs with that same key and writes each object to a memory BIO. The OpenSSL objects sit in
 * owning pointers, so a failed check, which throws, still frees what was made before it.
 */
#include "tests/support/test_certificate.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <random>
#include <stdexcept>

namespace morv_test {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* pointer) const { Free(pointer); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("test certificate: ") + what);
  }
}

// The bytes belong to the BIO, so they are copied out before its owner frees it.
std::string drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The certificate is both issuer and subject of the context because it signs itself. X509_add_ext
// stores a copy, so the local owner still frees its own.
void add_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  check(extension != nullptr, "extension");
  check(X509_add_ext(cert, extension.get(), -1) == 1, "add extension");
}

bool is_ip(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

TestCertificate TestCertificate::self_signed(const std::vector<std::string>& hosts) {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");

  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  // X.509 versions count from zero: 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                   static_cast<long>(std::random_device{}() >> 1));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string common_name = hosts.empty() ? "morv-test" : hosts.front();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // The name is copied, so the common name must already be in it.
  X509_set_issuer_name(cert.get(), name);

  std::string alt_names;
  for (const auto& host : hosts) {
    if (!alt_names.empty()) {
      alt_names += ",";
    }
    alt_names += (is_ip(host) ? "IP:" : "DNS:") + host;
  }
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  if (!alt_names.empty()) {
    add_extension(cert.get(), NID_subject_alt_name, alt_names);
  }
  // The signature covers every field set above, so nothing may change after it.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "certificate PEM");
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
            1,
        "key PEM");
  return TestCertificate{drain(cert_bio.get()), drain(key_bio.get())};
}

}  // namespace morv_test
