#include "platform/aws/sigv4.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>

#include "morv_core/ascii.hpp"

namespace platform::aws {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

void append_hex(std::string& out, const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + size * 2);
  // Through a local pointer: a char written through the string could alias
  // its own storage pointer, which would be reloaded for every digit.
  char* digit = out.data() + at;
  for (std::size_t i = 0; i < size; ++i) {
    *digit++ = kDigits[bytes[i] >> 4];
    *digit++ = kDigits[bytes[i] & 0x0f];
  }
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out;
  append_hex(out, bytes, size);
  return out;
}

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// OpenSSL 3 looks an algorithm up by name on every one-shot call, which
// costs more than the hashing a signature needs; fetched once, the
// algorithms serve every thread.
const EVP_MD* sha256_algorithm() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return algorithm;
}

EVP_MAC* hmac_algorithm() {
  static EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return algorithm;
}

[[noreturn]] void crypto_failed(const char* what) {
  throw std::runtime_error(std::string(what) + " failed");
}

Digest sha256(std::string_view bytes) {
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  thread_local const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  Digest digest{};
  if (!context || EVP_DigestInit_ex(context.get(), sha256_algorithm(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1) {
    crypto_failed("SHA-256");
  }
  return digest;
}

// One HMAC-SHA256 context; `key` sets its key, `mac` computes with the key
// last set, which OpenSSL keeps prepared between uses.
class Hmac {
 public:
  Hmac() : context_(EVP_MAC_CTX_new(hmac_algorithm())) {
    if (context_ == nullptr)
      crypto_failed("HMAC-SHA256");
  }
  ~Hmac() { EVP_MAC_CTX_free(context_); }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  void key(std::string_view key) {
    char digest_name[] = "SHA256";
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(context_, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                     parameters) != 1) {
      crypto_failed("HMAC-SHA256");
    }
    keyed_ = true;
  }

  Digest mac(std::string_view data) {
    Digest digest{};
    std::size_t size = 0;
    // A context already used restarts with the key it holds.
    if ((!keyed_ && EVP_MAC_init(context_, nullptr, 0, nullptr) != 1) ||
        EVP_MAC_update(context_, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1 ||
        EVP_MAC_final(context_, digest.data(), &size, digest.size()) != 1) {
      crypto_failed("HMAC-SHA256");
    }
    keyed_ = false;
    return digest;
  }

 private:
  EVP_MAC_CTX* context_;
  bool keyed_ = false;
};

std::string_view view(const Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// The signing key of one date, region and service changes once a day, yet
// deriving it took four of a request's five HMACs. Each thread keeps the
// last one it derived, keyed by a digest of the secret rather than the
// secret itself, in an HMAC context ready to sign with it.
class SigningKeyCache {
 public:
  Hmac& signer(const Credentials& credentials, std::string_view date,
               const SigningOptions& options) {
    const std::string& secret = credentials.secret_access_key.reveal();
    const Digest secret_digest = sha256(secret);
    if (!valid_ || secret_digest != secret_digest_ || date != date_ || options.region != region_ ||
        options.service != service_) {
      valid_ = false;
      Hmac& derive = deriving_;
      std::string seed = "AWS4" + secret;
      derive.key(seed);
      OPENSSL_cleanse(seed.data(), seed.size());
      Digest key = derive.mac(date);
      for (std::string_view step :
           {std::string_view(options.region), std::string_view(options.service),
            std::string_view("aws4_request")}) {
        derive.key(view(key));
        key = derive.mac(step);
      }
      signer_.key(view(key));
      OPENSSL_cleanse(key.data(), key.size());
      secret_digest_ = secret_digest;
      date_.assign(date);
      region_ = options.region;
      service_ = options.service;
      valid_ = true;
    }
    return signer_;
  }

 private:
  Hmac deriving_;
  Hmac signer_;
  bool valid_ = false;
  Digest secret_digest_{};
  std::string date_;
  std::string region_;
  std::string service_;
};

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string normalized_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty())
        segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto segment : segments) {
    out += '/';
    out += segment;
  }
  // A path that named a folder keeps its trailing slash.
  const bool folder = path.ends_with('/') || path.ends_with("/.") || path.ends_with("/..");
  if (out.empty() || folder)
    out += '/';
  return out;
}

// Header values are signed trimmed, with every run of whitespace (folded
// line breaks included) as one space.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string canonical_value(std::string_view value) {
  // Most values hold no whitespace at all, and stand as they are.
  if (std::none_of(value.begin(), value.end(), is_space)) {
    return std::string(value);
  }
  std::string out;
  bool space = false;
  for (const char c : value) {
    if (is_space(c)) {
      space = !out.empty();
    } else {
      if (space)
        out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

bool unsigned_header(std::string_view lower_name) {
  return lower_name == "user-agent" || lower_name == "expect" || lower_name == "x-amzn-trace-id" ||
         lower_name == "authorization";
}

std::string amz_date(std::chrono::system_clock::time_point now) {
  // Calls come many to a second: the text of the last second serves them.
  thread_local std::time_t last_seconds = -1;
  thread_local std::array<char, 17> text{};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  if (seconds != last_seconds) {
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &utc);
    last_seconds = seconds;
  }
  return text.data();
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  const Digest digest = sha256(bytes);
  return hex(digest.data(), digest.size());
}

std::string uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Written through a pointer into room for the longest result: appending
  // a byte at a time costs a capacity check each.
  std::string out(text.size() * 3, '\0');
  char* next = out.data();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte) || (keep_slash && c == '/')) {
      *next++ = c;
    } else {
      *next++ = '%';
      *next++ = kDigits[byte >> 4];
      *next++ = kDigits[byte & 0x0f];
    }
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
  return out;
}

SignedRequest sign(const SigningRequest& request, const Credentials& credentials,
                   const SigningOptions& options, std::chrono::system_clock::time_point now) {
  SignedRequest result;
  const std::string timestamp = amz_date(now);
  const std::string date = timestamp.substr(0, 8);
  const std::string payload_hash = sha256_hex(request.payload);

  result.headers.emplace_back("X-Amz-Date", timestamp);
  if (credentials.session_token)
    result.headers.emplace_back("X-Amz-Security-Token", credentials.session_token->reveal());
  if (options.sign_payload_header)
    result.headers.emplace_back("x-amz-content-sha256", payload_hash);

  // Signed headers by lower-case name; a repeated name joins its values in
  // the order given.
  std::map<std::string, std::string> signed_headers;
  auto add = [&](std::string_view name, std::string_view value) {
    auto lower = morv_core::ascii_lower(canonical_value(name));
    if (unsigned_header(lower))
      return;
    auto [entry, fresh] = signed_headers.try_emplace(std::move(lower), canonical_value(value));
    if (!fresh)
      entry->second += "," + canonical_value(value);
  };
  for (const auto& [name, value] : request.headers)
    add(name, value);
  for (const auto& [name, value] : result.headers)
    add(name, value);

  std::vector<std::pair<std::string, std::string>> query;
  query.reserve(request.query.size());
  for (const auto& [name, value] : request.query)
    query.emplace_back(uri_encode(name, false), uri_encode(value, false));
  std::sort(query.begin(), query.end());

  std::string canonical;
  canonical.reserve(512 + request.path.size());
  canonical += request.method;
  canonical += '\n';
  canonical +=
      uri_encode(options.normalize_path ? normalized_path(request.path) : request.path, true);
  canonical += '\n';
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (i > 0)
      canonical += '&';
    canonical.append(query[i].first).append(1, '=').append(query[i].second);
  }
  canonical += '\n';
  std::string signed_names;
  for (const auto& [name, value] : signed_headers) {
    canonical.append(name).append(1, ':').append(value).append(1, '\n');
    if (!signed_names.empty())
      signed_names += ';';
    signed_names += name;
  }
  canonical.append(1, '\n').append(signed_names).append(1, '\n').append(payload_hash);
  result.canonical_request = std::move(canonical);

  // Appended in place: each `+` of a chain would make a string of its own.
  std::string scope;
  scope.reserve(date.size() + options.region.size() + options.service.size() + 16);
  scope.append(date).append(1, '/').append(options.region).append(1, '/');
  scope.append(options.service).append("/aws4_request");
  const Digest canonical_hash = sha256(result.canonical_request);
  std::string& string_to_sign = result.string_to_sign;
  string_to_sign.reserve(kAlgorithm.size() + timestamp.size() + scope.size() + 3 +
                         2 * canonical_hash.size());
  string_to_sign.append(kAlgorithm).append(1, '\n').append(timestamp).append(1, '\n');
  string_to_sign.append(scope).append(1, '\n');
  append_hex(string_to_sign, canonical_hash.data(), canonical_hash.size());

  thread_local SigningKeyCache keys;
  const Digest signature = keys.signer(credentials, date, options).mac(result.string_to_sign);
  result.signature = hex(signature.data(), signature.size());

  std::string authorization;
  authorization.reserve(kAlgorithm.size() + credentials.access_key_id.size() + scope.size() +
                        signed_names.size() + result.signature.size() + 48);
  authorization.append(kAlgorithm).append(" Credential=").append(credentials.access_key_id);
  authorization.append(1, '/').append(scope).append(", SignedHeaders=").append(signed_names);
  authorization.append(", Signature=").append(result.signature);
  result.headers.emplace_back("Authorization", std::move(authorization));
  return result;
}

}  // namespace platform::aws
