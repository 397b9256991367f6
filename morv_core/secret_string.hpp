// A secret (API key, token, password, private key) that never prints.
//
// `SecretString` holds the text of a credential. Every printed form of it,
// stream output included, is a fixed mask; only `reveal()` hands out the text,
// and only code that puts the secret on the wire should call it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace morv_core {

class SecretString {
 public:
  static constexpr std::string_view kMask = "**********";

  SecretString() = default;
  explicit SecretString(std::string value) : value_(std::move(value)) {}

  // The secret itself, for the request that carries it.
  const std::string& reveal() const noexcept { return value_; }
  bool empty() const noexcept { return value_.empty(); }

  // What logs and printed forms show: always the mask, so a printed form says
  // nothing about the secret, not even whether one was given.
  std::string masked() const { return std::string(kMask); }

  friend bool operator==(const SecretString&, const SecretString&) = default;
  friend std::ostream& operator<<(std::ostream& out, const SecretString& secret) {
    return out << secret.masked();
  }

 private:
  std::string value_;
};

}  // namespace morv_core
