/*
 * Checks compact JWE encryption and decryption, and the AES key wrap and content encryption
 * beneath them, against published vectors read from JSON fixtures. The encryptor can be given its
 * source of random bytes, so a test that scripts the published content key and IVs can compare its
 * output with the published bytes. Where no script is passed, tokens are checked by decrypting
 * them again. Tampered tokens, wrong keys and headers that can't be served must end in ValueError.
 */
#include "platform/jose/jwe.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "tests/support/fixtures.hpp"

namespace {

using morv_core::Json;
using morv_core::SecretString;
namespace jose = platform::jose;

Json vector_file(const std::string& name) {
  return Json::parse(morv_test::read_fixture("jwe/" + name));
}

// Takes two digits per byte, so "4dff" gives the bytes 0x4d and 0xff. An odd last digit is
// dropped, since the loop needs a full pair.
std::string from_hex(const Json& value) {
  const std::string hex = value.get<std::string>();
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string b64u(const Json& text) {
  auto bytes = morv_core::base64url_decode(text.get<std::string>());
  // EXPECT rather than ASSERT, because a function that returns a value can't use the fatal form;
  // bad text records a failure and carries on as an empty string.
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or("");
}

// Hands out the published values in the order the encryptor draws them.
jose::RandomSource scripted(std::vector<std::string> values) {
  // The queue is shared, so copies of the returned lambda go on from the same place instead of
  // each replaying the values from the start.
  auto queue = std::make_shared<std::deque<std::string>>(values.begin(), values.end());
  return [queue](std::size_t size) {
    EXPECT_FALSE(queue->empty());
    std::string next = queue->front();
    queue->pop_front();
    // Catches values drawn in the wrong order when their lengths differ, as with A128GCM's 16-byte
    // key and 12-byte IV.
    EXPECT_EQ(next.size(), size);
    return next;
  };
}

// Parts count from 0, so part 3 steps past three dots to the ciphertext. The part must not be
// empty, or the dot that follows it would be overwritten.
std::string flip_byte(std::string token, std::size_t part) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < part; ++i) {
    start = token.find('.', start) + 1;
  }
  // The first character holds the top six bits of the part's first byte, so changing it always
  // changes the decoded bytes. A last character can carry unused bits.
  token[start] = token[start] == 'A' ? 'B' : 'A';
  return token;
}

TEST(JweCompact, ReproducesThePublishedTokens) {
  // dir: the key is the content key and the encrypted-key part stays empty.
  Json dir = vector_file("rfc7520-5.6-dir-A128GCM.json");
  // Only the IV is scripted: with dir no content key is drawn. The header goes in as the exact
  // published text, because its encoded form is authenticated and any change of spacing would
  // alter the tag.
  std::string dir_token = jose::encrypt_compact(dir["input"]["plaintext"].get<std::string>(),
                                                b64u(dir["encrypting_content"]["protected_b64u"]),
                                                SecretString(b64u(dir["input"]["key"]["k"])),
                                                scripted({b64u(dir["generated"]["iv"])}));
  EXPECT_EQ(dir_token, dir["output"]["compact"]);

  // AES key wrap with AES-GCM content.
  Json kw = vector_file("rfc7520-5.8-A128KW-A128GCM.json");
  // Two draws here, the content key first and then the content IV.
  EXPECT_EQ(
      jose::encrypt_compact(kw["input"]["plaintext"].get<std::string>(),
                            b64u(kw["encrypting_content"]["protected_b64u"]),
                            SecretString(b64u(kw["input"]["key"]["k"])),
                            scripted({b64u(kw["generated"]["cek"]), b64u(kw["generated"]["iv"])})),
      kw["output"]["compact"]);

  // AES key wrap with AES-CBC-HMAC-SHA2 content.
  Json cbc = vector_file("rfc7516-A.3-A128KW-A128CBC-HS256.json");
  EXPECT_EQ(jose::encrypt_compact(cbc["plaintext_utf8"].get<std::string>(),
                                  cbc["protected_header_utf8"].get<std::string>(),
                                  SecretString(b64u(cbc["kek_jwk"]["k"])),
                                  scripted({from_hex(cbc["cek_hex"]), from_hex(cbc["iv_hex"])})),
            cbc["compact"]);
}

TEST(JweCompact, GcmKeyWrapPutsItsIvAndTagInTheHeader) {
  Json gcmkw = vector_file("rfc7520-5.7-A256GCMKW-A128CBC-HS256.json");
  const SecretString kek(b64u(gcmkw["input"]["key"]["k"]));
  // Three draws: the content key, the IV that wraps it, then the IV for the content.
  std::string token = jose::encrypt_compact(
      gcmkw["input"]["plaintext"].get<std::string>(),
      R"({"alg": "A256GCMKW", "enc": "A128CBC-HS256"})", kek,
      scripted({b64u(gcmkw["generated"]["cek"]), b64u(gcmkw["encrypting_key"]["iv"]),
                b64u(gcmkw["generated"]["iv"])}));
  // The wrap step is the published one; the header is ours, so the content
  // part differs from the published token but decrypts the same.
  EXPECT_EQ(
      jose::protected_header_of(token),
      R"({"alg": "A256GCMKW", "enc": "A128CBC-HS256", "iv": "KkYT0GX_2jHlfqN_", "tag": "kfPduVQ3T3H6vnewt--ksw"})");
  // The wrapped key doesn't depend on the header, so the second part can be held against the
  // published one.
  EXPECT_EQ(token.substr(token.find('.') + 1,
                         gcmkw["encrypting_key"]["encrypted_key"].get<std::string>().size()),
            gcmkw["encrypting_key"]["encrypted_key"]);
  // Decryption has to take the wrap IV and tag back out of the header to recover the content key.
  EXPECT_EQ(jose::decrypt_compact(token, kek), gcmkw["input"]["plaintext"]);
}

TEST(JweCompact, DecryptsThePublishedTokensAndRefusesTamperedOnes) {
  struct Case {
    std::string file;
    std::string key;
    std::string token;
    std::string plaintext;
  };
  std::vector<Case> cases;
  for (std::string file :
       {"rfc7520-5.6-dir-A128GCM.json", "rfc7520-5.7-A256GCMKW-A128CBC-HS256.json",
        "rfc7520-5.8-A128KW-A128GCM.json"}) {
    Json v = vector_file(file);
    cases.push_back({file, b64u(v["input"]["key"]["k"]), v["output"]["compact"].get<std::string>(),
                     v["input"]["plaintext"].get<std::string>()});
  }
  Json a3 = vector_file("rfc7516-A.3-A128KW-A128CBC-HS256.json");
  cases.push_back({"A.3", b64u(a3["kek_jwk"]["k"]), a3["compact"].get<std::string>(),
                   a3["plaintext_utf8"].get<std::string>()});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const SecretString key(c.key);
    EXPECT_EQ(jose::decrypt_compact(c.token, key), c.plaintext);
    for (std::size_t part : {3u, 4u}) {  // ciphertext, tag
      EXPECT_THROW(jose::decrypt_compact(flip_byte(c.token, part), key), morv_core::ValueError);
    }
    std::string wrong = c.key;
    // Flipping one bit keeps the key's length, so the refusal must come from a failed integrity
    // check and not from a length check.
    wrong[0] = static_cast<char>(wrong[0] ^ 1);
    EXPECT_THROW(jose::decrypt_compact(c.token, SecretString(wrong)), morv_core::ValueError);
  }
  // Three parts where a compact token has five.
  EXPECT_THROW(jose::decrypt_compact("a.b.c", SecretString("k")), morv_core::ValueError);
}

TEST(JweCompact, EveryAlgorithmPairRoundTrips) {
  const std::vector<std::string> encs = {"A128GCM",       "A192GCM",       "A256GCM",
                                         "A128CBC-HS256", "A192CBC-HS384", "A256CBC-HS512"};
  const std::vector<std::string> algs = {"dir",       "A128KW",    "A192KW",   "A256KW",
                                         "A128GCMKW", "A192GCMKW", "A256GCMKW"};
  const std::string claims = R"({"iat": 1, "iss": "agentkit", "name": "caf\u00e9"})";
  for (const auto& alg : algs) {
    for (const auto& enc : encs) {
      SCOPED_TRACE(alg + "/" + enc);
      const std::size_t size =
          alg == "dir" ? *jose::content_key_size(enc) : *jose::wrap_key_size(alg);
      const SecretString key(std::string(size, 'k'));
      const std::string header = R"({"alg": ")" + alg + R"(", "enc": ")" + enc + R"("})";
      const std::string token = jose::encrypt_compact(claims, header, key);
      EXPECT_EQ(jose::decrypt_compact(token, key), claims);
      // Fresh randomness: the same input never gives the same token.
      EXPECT_NE(jose::encrypt_compact(claims, header, key), token);
      if (alg == "dir") {
        // An empty encrypted-key part leaves two dots side by side.
        EXPECT_NE(token.find(".."), std::string::npos);
      }
    }
  }
}

TEST(JweCompact, RefusesWhatItCannotDo) {
  // 32 bytes is the right length for A256KW, so the A256XYZ case can't be refused over its key.
  const SecretString key(std::string(32, 'k'));
  EXPECT_THROW(jose::encrypt_compact("{}", R"({"alg": "RSA-OAEP", "enc": "A256GCM"})", key),
               morv_core::ValueError);
  EXPECT_THROW(jose::encrypt_compact("{}", R"({"alg": "A256KW", "enc": "A256XYZ"})", key),
               morv_core::ValueError);
  EXPECT_THROW(jose::encrypt_compact("{}", R"({"alg": "dir"})", key), morv_core::ValueError);
  EXPECT_THROW(jose::encrypt_compact("{}", "not json", key), morv_core::ValueError);
  // A key of the wrong length is refused, and the message shows no key bytes.
  try {
    // The key has 25 bytes where A128GCM takes 16.
    jose::encrypt_compact("{}", R"({"alg": "dir", "enc": "A128GCM"})",
                          SecretString("super-secret-key-material"));
    FAIL() << "no error";
  } catch (const morv_core::ValueError& error) {
    EXPECT_EQ(std::string(error.what()).find("super-secret"), std::string::npos);
  }
}

TEST(JwePrimitives, MatchThePublishedAnswers) {
  const Json wraps = vector_file("rfc3394-aes-key-wrap.json");
  for (const auto& c : wraps["cases"]) {
    SCOPED_TRACE(c["section"].get<std::string>());
    const std::string kek = from_hex(c["KEK"]), data = from_hex(c["key_data"]);
    // Key wrap uses no random input, so both directions can be compared exactly.
    EXPECT_EQ(jose::aes_key_wrap(kek, data), from_hex(c["ciphertext"]));
    EXPECT_EQ(jose::aes_key_unwrap(kek, from_hex(c["ciphertext"])), data);
  }
  const Json cbc = vector_file("rfc7518-appB-aes-cbc-hmac-sha2.json");
  for (const auto& c : cbc["cases"]) {
    SCOPED_TRACE(c["section"].get<std::string>());
    // K is passed whole: for A128CBC-HS256 its 32 bytes are a 16-byte MAC key followed by a
    // 16-byte AES key.
    auto sealed = jose::encrypt_content(c["enc"].get<std::string>(), from_hex(c["K"]),
                                        from_hex(c["IV"]), from_hex(c["A"]), from_hex(c["P"]));
    EXPECT_EQ(sealed.ciphertext, from_hex(c["E"]));
    EXPECT_EQ(sealed.tag, from_hex(c["T"]));
  }
  // Only the content encryption of this vector is used, starting from its known content key; the
  // RSA step is not run.
  Json a1 = vector_file("rfc7516-A.1-RSA-OAEP-A256GCM.json");
  auto sealed = jose::encrypt_content("A256GCM", from_hex(a1["cek_hex"]), from_hex(a1["iv_hex"]),
                                      a1["aad_ascii"].get<std::string>(),
                                      a1["plaintext_utf8"].get<std::string>());
  EXPECT_EQ(sealed.ciphertext, from_hex(a1["ciphertext_hex"]));
  EXPECT_EQ(sealed.tag, from_hex(a1["tag_hex"]));
}

}  // namespace
