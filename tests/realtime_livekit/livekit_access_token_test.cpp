// LiveKit access tokens: the documented token as a known answer, and the
// claims and grant of the tokens the session signs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "platform/livekit/access_token.hpp"
#include "tests/support/fixtures.hpp"

namespace platform::livekit {
namespace {

using morv_core::Json;
using morv_core::SecretString;

Json join_token_fixture() {
  return Json::parse(morv_test::read_fixture("realtime/livekit/join-token.json"));
}

TEST(LiveKitAccessToken, DocumentedPayloadSignsToTheKnownToken) {
  const Json fixture = join_token_fixture();
  const SecretString secret(fixture["signing"]["secret"].get<std::string>());
  const std::string expected = fixture["jwt"].get<std::string>();

  // The signature covers the payload's exact text, so dump() has to reproduce the documented
  // member order and spacing. Equal claims written differently would give another token.
  EXPECT_EQ(sign_hs256(fixture["payload_documented"].dump(), secret), expected);
  EXPECT_EQ(verify_hs256(expected, secret), fixture["payload_documented"]);
}

TEST(LiveKitAccessToken, CarriesTheIdentityTheGrantAndTheValidity) {
  // A fixed clock makes the time claims exact enough to compare as whole numbers.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  const SecretString secret("test-secret-not-real-0123456789abcdef");
  const std::string token = AccessToken("APIkey123", secret)
                                .with_identity("caller-1")
                                .with_grants(VideoGrants{.room_join = true, .room = "support"})
                                .to_jwt(now);

  EXPECT_EQ(token.find(secret.reveal()), std::string::npos);
  // The header is the text before the first dot. It is compared as text, so its member order and
  // spacing are pinned too.
  const std::string header = *morv_core::base64url_decode(token.substr(0, token.find('.')));
  EXPECT_EQ(header, R"({"alg":"HS256","typ":"JWT"})");
  const Json claims = verify_hs256(token, secret);
  // Without with_name, the name claim repeats the identity. nbf is the given time, and exp lies
  // 21600 seconds later, so the default lifetime is six hours. The video grant holds just the two
  // fields that were set.
  EXPECT_EQ(claims, Json::parse(R"({"exp": 1700021600, "iss": "APIkey123", "name": "caller-1",
                                    "nbf": 1700000000, "sub": "caller-1",
                                    "video": {"room": "support", "roomJoin": true}})"));

  // An explicit name replaces the identity in the name claim, and a one-minute lifetime puts exp
  // 60 seconds after nbf.
  const Json named = verify_hs256(AccessToken("k", secret)
                                      .with_identity("id")
                                      .with_name("Ada")
                                      .with_ttl(std::chrono::minutes(1))
                                      .to_jwt(now),
                                  secret);
  EXPECT_EQ(named["name"], "Ada");
  EXPECT_EQ(named["exp"].get<long>() - named["nbf"].get<long>(), 60);
}

TEST(LiveKitAccessToken, VerificationRefusesWhatTheSecretDidNotSign) {
  // The secret is a word that can be searched for in the error text below.
  const SecretString secret("right");
  const std::string token = AccessToken("k", secret).with_identity("me").to_jwt();
  const std::string header = token.substr(0, token.find('.'));
  const std::string signature = token.substr(token.rfind('.') + 1);
  const std::string forged_claims = morv_core::base64url_encode(R"({"sub":"admin"})");
  const std::string unsigned_header = morv_core::base64url_encode(R"({"alg":"none"})");

  // The first case is well formed but signed with another key. The second puts new claims between
  // a genuine header and signature, and the third declares no algorithm and ends in an empty
  // signature. The last two break the format: one has a single dot, the other has characters
  // outside the base64url alphabet.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"another secret", AccessToken("k", SecretString("wrong")).with_identity("me").to_jwt()},
      {"claims swapped", header + "." + forged_claims + "." + signature},
      {"no signature algorithm", unsigned_header + "." + forged_claims + "."},
      {"two parts", header + "." + forged_claims},
      {"not base64url", header + ".@@." + signature},
  };
  for (const auto& [name, bad] : cases) {
    SCOPED_TRACE(name);
    try {
      verify_hs256(bad, secret);
      // Reached when verification returns instead of throwing. The failure is non-fatal, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const morv_core::ValueError& error) {
      // The message may end up in logs, so it must not quote the secret.
      EXPECT_EQ(std::string(error.what()).find("right"), std::string::npos);
    }
  }
}

// LiveKit's join errors, panics and logs quote a token whole, wherever it
// stands in their text.
TEST(LiveKitAccessToken, TokensInOtherTextAreMasked) {
  const std::string token = AccessToken("k", SecretString("secret")).with_identity("me").to_jwt();
  // Dropping everything from the last dot leaves header and claims, which still reveal the
  // identity and grant to anyone who decodes them.
  const std::string claims_only = token.substr(0, token.rfind('.'));
  // A header starting with a brace, a quote and a letter encodes to "eyJ", yet those letters
  // alone, or followed by a dot and no real second part, must stay. The mask is ten asterisks
  // whether the token is whole or cut. Surrounding text survives exactly: the "&" after a token,
  // the line ending, a sentence's full stop after claims, and the dot joining two tokens, which
  // are masked separately.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"401 Unauthorized - invalid token: " + token + ", error: bad",
       "401 Unauthorized - invalid token: **********, error: bad"},
      {"token=" + token, "token=**********"},
      {token + " " + token, "********** **********"},
      {"Authorization: Bearer " + token + "\r\n", "Authorization: Bearer **********\r\n"},
      // Glued to the word or the escape before it.
      {"token:" + token, "token:**********"},
      {"/rtc?access_token%3D" + token + "&auto_subscribe=1",
       "/rtc?access_token%3D**********&auto_subscribe=1"},
      {"bearer" + token + "." + token, "bearer**********.**********"},
      // Cut short after its claims, or with its signature cut off.
      {"token " + claims_only, "token **********"},
      {"token " + claims_only + ". then", "token **********. then"},
      {"eyJ alone, eyJ. and eyJa. stay", "eyJ alone, eyJ. and eyJa. stay"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(without_tokens(text), expected) << text;
  }
}

}  // namespace
}  // namespace platform::livekit
