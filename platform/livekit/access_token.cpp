/*
 * Builds, checks and masks LiveKit's JSON Web Tokens. The `with_` calls gather the claims,
 * `to_jwt` dumps them as JSON and `sign_hs256` encodes and signs that text; `verify_hs256` goes
 * the other way, from three dotted parts back to the claims. Both directions compute the signature
 * with the same HMAC helper, over the encoded text rather than the JSON. `without_tokens` works
 * apart from these: it recognises a token by its shape alone and needs no secret.
 */
#include "platform/livekit/access_token.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <utility>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/livekit/text_argument.hpp"

namespace platform::livekit {

namespace {

constexpr std::string_view kJwtHeader = R"({"alg":"HS256","typ":"JWT"})";

// The result is the raw digest, 32 bytes for SHA-256, not hex text. It may hold zero bytes, so the
// string is built from the length that HMAC reports.
std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
           &length) == nullptr) {
    throw morv_core::RuntimeError("HMAC-SHA256 failed while signing a LiveKit token");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// `what` names the part in the error, so a caller learns which of the three failed; the part's
// text itself stays out of the message.
std::string decoded_token_part(std::string_view part, std::string_view what) {
  std::optional<std::string> bytes = morv_core::base64url_decode(part);
  if (!bytes) {
    throw morv_core::ValueError("Invalid token: the " + std::string(what) + " is not base64url");
  }
  return std::move(*bytes);
}

// A parse that fails leaves `json` unassigned, which is no object either. Broken text and
// well-formed JSON of another kind, such as `[1]`, therefore end in the same ValueError.
morv_core::Json token_json(const std::string& text, std::string_view what) {
  morv_core::Json json;
  try {
    json = morv_core::parse_json(text);
  } catch (const morv_core::JSONDecodeError&) {
  } catch (const morv_core::RecursionError&) {
  }
  if (!json.is_object()) {
    throw morv_core::ValueError("Invalid token: the " + std::string(what) +
                                " is not a JSON object");
  }
  return json;
}

}  // namespace

AccessToken::AccessToken(std::string api_key, morv_core::SecretString api_secret)
    : api_key_(std::move(api_key)), api_secret_(std::move(api_secret)) {
  require_utf8(api_key_, "api_key");
}

// The text is checked before it is moved in, so a call that throws leaves the former value in
// place. Returning `*this` is what lets the calls chain.
AccessToken& AccessToken::with_identity(std::string identity) {
  require_utf8(identity, "identity");
  identity_ = std::move(identity);
  return *this;
}

AccessToken& AccessToken::with_name(std::string name) {
  require_utf8(name, "name");
  name_ = std::move(name);
  return *this;
}

AccessToken& AccessToken::with_grants(VideoGrants grants) {
  require_utf8(grants.room, "grants.room");
  grants_ = std::move(grants);
  return *this;
}

AccessToken& AccessToken::with_ttl(std::chrono::seconds ttl) {
  ttl_ = ttl;
  return *this;
}

std::string AccessToken::to_jwt(std::optional<std::chrono::system_clock::time_point> now) const {
  // Claims count whole seconds, so the fraction is cut off: signing at 1000.9 s with the default
  // six hours gives "nbf" 1000 and "exp" 1000 + 21600 = 22600.
  const auto issued = std::chrono::duration_cast<std::chrono::seconds>(
                          now.value_or(std::chrono::system_clock::now()).time_since_epoch())
                          .count();
  // Permissions that are not set are left out rather than written as false or empty; without any,
  // "video" is still present as an empty object.
  morv_core::Json video = morv_core::Json::object();
  if (!grants_.room.empty()) {
    video["room"] = grants_.room;
  }
  if (grants_.room_join) {
    video["roomJoin"] = true;
  }
  // The identity stands in for the name only when `with_name` was never called; a name set to an
  // empty text stays empty.
  morv_core::Json claims = {{"exp", issued + ttl_.count()},
                            {"iss", api_key_},
                            {"name", name_.value_or(identity_)},
                            {"nbf", issued},
                            {"sub", identity_},
                            {"video", std::move(video)}};
  return sign_hs256(claims.dump(), api_secret_);
}

std::string sign_hs256(std::string_view claims_json, const morv_core::SecretString& secret) {
  // The signature covers exactly these characters, the dot included, so a check must run over the
  // encoded parts as received, not over JSON dumped again.
  std::string signing_input =
      morv_core::base64url_encode(kJwtHeader) + "." + morv_core::base64url_encode(claims_json);
  const std::string signature = hmac_sha256(secret.reveal(), signing_input);
  // The 32 digest bytes become 43 base64url characters, as no padding is added.
  return signing_input + "." + morv_core::base64url_encode(signature);
}

morv_core::Json verify_hs256(std::string_view token, const morv_core::SecretString& secret) {
  const std::size_t first = token.find('.');
  // Without a first dot, `second` takes over npos, as npos + 1 would wrap to 0 and search from the
  // start again. The next check then refuses the token.
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  // Exactly two dots pass: "a.b" and "a.b.c.d" are both refused. In "a.b.c", `first` is 1 and
  // `second` is 3.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    throw morv_core::ValueError("Invalid token: a JWT has three parts");
  }
  const morv_core::Json header =
      token_json(decoded_token_part(token.substr(0, first), "header"), "header");
  // The header is read before any signature is computed, because the check below can only confirm
  // HS256; a token naming another algorithm, or none, stops here.
  const auto algorithm = header.find("alg");
  if (algorithm == header.end() || *algorithm != "HS256") {
    throw morv_core::ValueError("Invalid token: the algorithm is not HS256");
  }
  const std::string signature = decoded_token_part(token.substr(second + 1), "signature");
  // For "a.b.c" this signs "a.b", the same span that `sign_hs256` signed.
  const std::string expected = hmac_sha256(secret.reveal(), token.substr(0, second));
  // The sizes are compared first because CRYPTO_memcmp reads `expected.size()` bytes from both
  // sides. It takes the same time wherever the bytes differ, so timing does not tell how much of a
  // signature was right.
  if (signature.size() != expected.size() ||
      CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
    throw morv_core::ValueError("Invalid token: the signature does not match");
  }
  // The claims are decoded only once the signature matches; text that the secret does not confirm
  // never reaches the JSON parser as claims.
  return token_json(decoded_token_part(token.substr(first + 1, second - first - 1), "claims"),
                    "claims");
}

namespace {

bool is_base64url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Counts the base64url characters from `at` on. A dot, "=" or "%" ends the run, and so does the
// end of the text; the result is 0 when `at` is already there.
std::size_t base64url_run(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_base64url(text[end])) {
    ++end;
  }
  return end - at;
}

// The length of the token that starts at `at` ("eyJ"), or 0: its header, its
// claims and its signature. One cut short after its claims is still one.
std::size_t token_length(std::string_view text, std::size_t at) {
  // In "eyJh.eyJi.c2ln" the header run ends at 4, the claims bring `end` to 9 and the signature to
  // 14, the length returned from 0.
  std::size_t end = at + base64url_run(text, at);
  if (end >= text.size() || text[end] != '.') {
    return 0;
  }
  const std::size_t claims = base64url_run(text, end + 1);
  if (claims == 0) {
    return 0;
  }
  end += 1 + claims;
  // A dot with no signature behind it is not counted: "eyJh.eyJi." gives 9, so a full stop that
  // ends a sentence survives the masking.
  if (end < text.size() && text[end] == '.') {
    const std::size_t signature = base64url_run(text, end + 1);
    end += signature > 0 ? 1 + signature : 0;
  }
  return end - at;
}

}  // namespace

// Copies the text in pieces: `from` marks the end of what has been written or masked, `at` the
// place searched from. Text between two tokens is copied when the second is found, the rest after
// the loop.
std::string without_tokens(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t from = 0;
  // Every header starts so (`{"` in base64url), whatever is glued before it.
  for (std::size_t at = text.find("eyJ"); at != std::string_view::npos; at = text.find("eyJ", at)) {
    const std::size_t length = token_length(text, at);
    // The skip is at least three characters, since "eyJ" is itself base64url, so the search moves
    // on each time.
    if (length == 0) {
      // Nor does one start later in the same run: it would end as this one.
      at += base64url_run(text, at);
      continue;
    }
    result.append(text.substr(from, at - from));
    result.append(morv_core::SecretString::kMask);
    // The search resumes behind the masked token, so its claims, which usually begin with "eyJ"
    // too, are not matched again.
    from = at + length;
    at = from;
  }
  result.append(text.substr(from));
  return result;
}

}  // namespace platform::livekit
