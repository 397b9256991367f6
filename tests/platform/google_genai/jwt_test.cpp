/*
 * Checks the signed assertion a service account presents, and the base64url encoding such tokens
 * use. Credentials are read from the JSON of a fixture, combined with claims and signed, and the
 * result is compared with the assertion stored for that case. A damaged key must fail at signing
 * with a fixed message.
 */
#include "platform/google_genai/jwt.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "tests/support/fixtures.hpp"

namespace {

using morv_core::Json;
using platform::google_genai::AssertionClaims;
using platform::google_genai::ServiceAccountCredentials;

// Parses the fixture anew on every call and returns it by value, so a test may alter its copy.
Json vectors() {
  return morv_core::parse_json(morv_test::read_fixture("google/service_account_jwt.json"));
}

// The issue time comes from the vector, not the clock, and the signature has to be deterministic
// as well; otherwise a byte comparison could not hold.
TEST(ServiceAccountAssertion, MatchesThePublishedAssertionsByteForByte) {
  Json file = vectors();
  auto credentials = ServiceAccountCredentials::from_json(file["service_account_json"]);
  for (const Json& vector : file["cases"]) {
    SCOPED_TRACE(vector["label"].get<std::string>());
    AssertionClaims claims;
    claims.scope = vector["scope"].get<std::string>();
    claims.issued_at = vector["iat"].get<std::int64_t>();
    if (vector.contains("sub"))
      claims.subject = vector["sub"].get<std::string>();
    std::string assertion = platform::google_genai::service_account_assertion(credentials, claims);
    // The header is the text before the first dot. Checking it separately shows whether a mismatch
    // begins there.
    std::string header = assertion.substr(0, assertion.find('.'));
    EXPECT_EQ(header, vector["header_b64u"].get<std::string>());
    EXPECT_EQ(assertion, vector["assertion"].get<std::string>());
  }
}

TEST(ServiceAccountAssertion, AnUnreadableKeyFailsWithoutShowingIt) {
  Json info = vectors()["service_account_json"];
  std::string pem = info["private_key"].get<std::string>();
  // A key cut short: the body below the header is what must stay hidden.
  std::string broken = pem.substr(0, pem.size() / 2);
  info["private_key"] = broken;
  // Reading the credentials sits outside the try block: a cut key is accepted here and first fails
  // when something is signed with it.
  auto credentials = ServiceAccountCredentials::from_json(info);
  try {
    platform::google_genai::service_account_assertion(credentials, AssertionClaims{});
    FAIL() << "no error raised";
  } catch (const morv_core::ValueError& error) {
    std::string message = error.what();
    EXPECT_EQ(message, "Could not deserialize the service account private key.");
    EXPECT_EQ(message.find("MIIE"), std::string::npos);
  }
}

TEST(Base64Url, DropsPaddingAndUsesTheUrlAlphabet) {
  // The three bytes split into the six-bit values 62, 63, 63, 62, which plain base64 writes as
  // "+//+". One byte, as in the next line, would give "YQ==" with padding.
  EXPECT_EQ(platform::google_genai::base64url_encode(std::string("\xfb\xff\xfe", 3)), "-__-");
  EXPECT_EQ(platform::google_genai::base64url_encode("a"), "YQ");
  EXPECT_EQ(platform::google_genai::base64url_encode(""), "");
}

}  // namespace
