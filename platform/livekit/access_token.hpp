// LiveKit access tokens: the JSON Web Token (HS256, signed with the API
// secret) that admits one participant to a LiveKit room.
//
//   std::string jwt = AccessToken("APIkey", SecretString("secret"))
//                         .with_identity("alice")
//                         .with_grants(VideoGrants{.room_join = true, .room = "myroom"})
//                         .to_jwt();
//
// The claims are those a LiveKit server reads: "iss" the API key, "sub" the
// identity, "name" (the identity unless one is given), "nbf" the signing
// time, "exp" `ttl` later (six hours by default), and "video" the grant with
// "room" and "roomJoin" (only the permissions set). The header is
// {"alg":"HS256","typ":"JWT"}; JSON is compact. The key, identity, name and
// room go into the claims as text: each must be UTF-8, or the constructor or
// the `with_` call that takes it raises `morv_core::ValueError` naming it.
//
// `sign_hs256` signs any claims text as it stands; `verify_hs256` checks a
// token's signature and returns its claims, raising `morv_core::ValueError`
// for a malformed token, another algorithm or a signature that does not
// match. No error message or printed form carries the secret.
// `without_tokens` masks every token-shaped run of a text that came from
// elsewhere: LiveKit's errors, panics and logs quote a token whole, in a
// header ("Authorization: Bearer eyJ...") or glued into a URL or a word
// ("...%3DeyJ...", "token:eyJ...").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"

namespace platform::livekit {

struct VideoGrants {
  bool room_join = false;
  std::string room;
};

class AccessToken {
 public:
  static constexpr std::chrono::seconds kDefaultTtl = std::chrono::hours(6);

  AccessToken(std::string api_key, morv_core::SecretString api_secret);

  AccessToken& with_identity(std::string identity);
  AccessToken& with_name(std::string name);
  AccessToken& with_grants(VideoGrants grants);
  AccessToken& with_ttl(std::chrono::seconds ttl);

  // The signed token; `now` is the signing time (the clock's by default).
  std::string to_jwt(std::optional<std::chrono::system_clock::time_point> now = std::nullopt) const;

 private:
  std::string api_key_;
  morv_core::SecretString api_secret_;
  std::string identity_;
  std::optional<std::string> name_;
  VideoGrants grants_;
  std::chrono::seconds ttl_ = kDefaultTtl;
};

// "<header>.<claims>.<signature>", each part base64url without padding.
std::string sign_hs256(std::string_view claims_json, const morv_core::SecretString& secret);

// The claims of a token whose HS256 signature `secret` confirms.
morv_core::Json verify_hs256(std::string_view token, const morv_core::SecretString& secret);

// `text` with each run shaped like a JSON Web Token replaced by
// `SecretString::kMask`, wherever it stands: "eyJ" and base64url (the
// header), a dot and base64url (the claims), and a dot and the signature
// when they follow.
std::string without_tokens(std::string_view text);

}  // namespace platform::livekit
