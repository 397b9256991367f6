#include "platform/aws/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <stdexcept>

#include "morv_core/ascii.hpp"

namespace platform::aws {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(),
           &size) == nullptr)
    throw std::runtime_error("HMAC-SHA256 failed");
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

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
std::string canonical_value(std::string_view value) {
  std::string out;
  bool space = false;
  for (const char c : value) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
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
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 17> text{};
  std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &utc);
  return text.data();
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return hex(digest.data(), digest.size());
}

std::string uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte) || (keep_slash && c == '/')) {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0f];
    }
  }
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

  std::string canonical = request.method + '\n';
  canonical +=
      uri_encode(options.normalize_path ? normalized_path(request.path) : request.path, true);
  canonical += '\n';
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (i > 0)
      canonical += '&';
    canonical += query[i].first + '=' + query[i].second;
  }
  canonical += '\n';
  std::string signed_names;
  for (const auto& [name, value] : signed_headers) {
    canonical += name + ':' + value + '\n';
    if (!signed_names.empty())
      signed_names += ';';
    signed_names += name;
  }
  canonical += '\n' + signed_names + '\n' + payload_hash;
  result.canonical_request = std::move(canonical);

  const std::string scope = date + '/' + options.region + '/' + options.service + "/aws4_request";
  result.string_to_sign = std::string(kAlgorithm) + '\n' + timestamp + '\n' + scope + '\n' +
                          sha256_hex(result.canonical_request);

  std::string key = hmac_sha256("AWS4" + credentials.secret_access_key.reveal(), date);
  key = hmac_sha256(key, options.region);
  key = hmac_sha256(key, options.service);
  key = hmac_sha256(key, "aws4_request");
  const std::string signature = hmac_sha256(key, result.string_to_sign);
  result.signature =
      hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());

  result.headers.emplace_back("Authorization", std::string(kAlgorithm) +
                                                   " Credential=" + credentials.access_key_id +
                                                   '/' + scope + ", SignedHeaders=" + signed_names +
                                                   ", Signature=" + result.signature);
  return result;
}

}  // namespace platform::aws
