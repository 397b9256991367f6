/*
 * Builds and opens five-part compact tokens on top of OpenSSL's EVP and HMAC calls. Encryption
 * reads the header, settles the content key through the "alg" branch, then hands it to the "enc"
 * step; decryption walks the same path backwards. The base64url text of the header is the
 * additional data of the content cipher, so the header must be final before the content is sealed.
 * The helpers share no state: each operation allocates its own cipher context. Bad input raises
 * ValueError, while a failing library call goes through require and raises RuntimeError.
 */
#include "platform/jose/jwe.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_core/json_depth.hpp"

namespace platform::jose {

using morv_core::base64url_decode;
using morv_core::base64url_encode;

namespace {

constexpr std::size_t kGcmIvSize = 12;
constexpr std::size_t kGcmTagSize = 16;
// Also the AES block size, so the CBC code uses it as the room that padding may need.
constexpr std::size_t kCbcIvSize = 16;

// Frees the context on every way out, including the exceptions that require throws halfway through
// an operation.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

CipherContext new_context() {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) {
    throw morv_core::RuntimeError("JWE: cannot allocate a cipher context");
  }
  return context;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// For output buffers: OpenSSL writes through the raw pointer and knows nothing of the string, so
// the string must be resized to its full length beforehand.
unsigned char* bytes_of(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

int int_size(std::string_view text) {
  return static_cast<int>(text.size());
}

[[noreturn]] void crypto_failure(std::string_view step) {
  throw morv_core::RuntimeError("JWE: " + std::string(step) + " failed");
}

// For steps that fail only when the library does. Checks that depend on the caller's key or token
// throw ValueError at their own place instead.
void require(bool ok, std::string_view step) {
  if (!ok) {
    crypto_failure(step);
  }
}

const EVP_CIPHER* gcm_cipher(std::size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      throw morv_core::ValueError("JWE: AES-GCM needs a key of 16, 24 or 32 bytes");
  }
}

// Takes the length of the encryption half, not of the whole content key. The default stands for 32
// bytes, because encrypt_content and decrypt_content have already limited the whole key to 32, 48
// or 64.
const EVP_CIPHER* cbc_cipher(std::size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    default:
      return EVP_aes_256_cbc();
  }
}

const EVP_CIPHER* wrap_cipher(std::size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_wrap();
    case 24:
      return EVP_aes_192_wrap();
    case 32:
      return EVP_aes_256_wrap();
    default:
      throw morv_core::ValueError("JWE: AES key wrap needs a key of 16, 24 or 32 bytes");
  }
}

// Serves both as content encryption and as key wrap; in the second case the plaintext is the
// content key and the additional data is empty.
SealedContent gcm_seal(std::string_view key, std::string_view iv, std::string_view aad,
                       std::string_view plaintext) {
  const EVP_CIPHER* cipher = gcm_cipher(key.size());
  if (iv.size() != kGcmIvSize) {
    throw morv_core::ValueError("JWE: AES-GCM needs a 96-bit IV");
  }
  CipherContext context = new_context();
  // The setup takes three steps because the IV length belongs to the chosen cipher and must be set
  // before the IV itself is read. The first call therefore names only the cipher, and the last
  // brings key and IV.
  require(EVP_EncryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) == 1, "GCM init");
  require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int_size(iv), nullptr) == 1,
          "GCM IV length");
  require(EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes_of(key), bytes_of(iv)) == 1,
          "GCM key");
  int length = 0;
  // A null output pointer marks the bytes as additional data: they enter the tag but produce no
  // ciphertext. They have to go in before the first byte of plaintext.
  if (!aad.empty()) {
    require(EVP_EncryptUpdate(context.get(), nullptr, &length, bytes_of(aad), int_size(aad)) == 1,
            "GCM additional data");
  }
  SealedContent sealed;
  // GCM works as a stream cipher, so the ciphertext is as long as the plaintext and needs no room
  // for padding.
  sealed.ciphertext.resize(plaintext.size());
  int written = 0;
  if (!plaintext.empty()) {
    require(EVP_EncryptUpdate(context.get(), bytes_of(sealed.ciphertext), &written,
                              bytes_of(plaintext), int_size(plaintext)) == 1,
            "GCM encryption");
  }
  int tail = 0;
  require(EVP_EncryptFinal_ex(context.get(), bytes_of(sealed.ciphertext) + written, &tail) == 1,
          "GCM final");
  sealed.ciphertext.resize(static_cast<std::size_t>(written + tail));
  sealed.tag.resize(kGcmTagSize);
  // The tag exists only once the final call has succeeded, so it cannot be fetched earlier.
  require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize,
                              bytes_of(sealed.tag)) == 1,
          "GCM tag");
  return sealed;
}

// Mirrors gcm_seal with the same key, IV and additional data; a difference in any of them shows up
// as a failed tag check at the end.
std::string gcm_open(std::string_view key, std::string_view iv, std::string_view aad,
                     std::string_view ciphertext, std::string_view tag) {
  const EVP_CIPHER* cipher = gcm_cipher(key.size());
  // The tag length is fixed at 16 bytes here because GCM itself would also accept shorter tags,
  // which are easier to forge.
  if (iv.size() != kGcmIvSize || tag.size() != kGcmTagSize) {
    throw morv_core::ValueError("JWE: malformed AES-GCM IV or tag");
  }
  CipherContext context = new_context();
  require(EVP_DecryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) == 1, "GCM init");
  require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int_size(iv), nullptr) == 1,
          "GCM IV length");
  require(EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes_of(key), bytes_of(iv)) == 1,
          "GCM key");
  int length = 0;
  if (!aad.empty()) {
    require(EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(aad), int_size(aad)) == 1,
            "GCM additional data");
  }
  std::string plaintext(ciphertext.size(), '\0');
  int written = 0;
  if (!ciphertext.empty()) {
    require(EVP_DecryptUpdate(context.get(), bytes_of(plaintext), &written, bytes_of(ciphertext),
                              int_size(ciphertext)) == 1,
            "GCM decryption");
  }
  // The control call takes a pointer to writable memory, so the tag is copied out of the read-only
  // view first.
  std::string expected(tag);
  require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int_size(expected),
                              bytes_of(expected)) == 1,
          "GCM tag");
  int tail = 0;
  // This is the call that compares the tags. The plaintext buffer is already filled by now but not
  // yet authenticated, so it must not leave the function before this succeeds.
  if (EVP_DecryptFinal_ex(context.get(), bytes_of(plaintext) + written, &tail) != 1) {
    throw morv_core::ValueError("JWE: integrity check failed");
  }
  plaintext.resize(static_cast<std::size_t>(written + tail));
  return plaintext;
}

// Chosen by the whole content key's length, unlike cbc_cipher: 32 bytes give SHA-256, 48 give
// SHA-384 and the remaining 64 give SHA-512.
const EVP_MD* cbc_hmac_digest(std::size_t key_size) {
  switch (key_size) {
    case 32:
      return EVP_sha256();
    case 48:
      return EVP_sha384();
    default:
      return EVP_sha512();
  }
}

// RFC 7518 5.2.2.1: HMAC over AAD, IV, ciphertext and the AAD's bit length,
// truncated to half the key size.
std::string cbc_hmac_tag(std::string_view mac_key, std::string_view aad, std::string_view iv,
                         std::string_view ciphertext, std::size_t key_size) {
  std::string input;
  input.reserve(aad.size() + iv.size() + ciphertext.size() + 8);
  input.append(aad).append(iv).append(ciphertext);
  const std::uint64_t bits = static_cast<std::uint64_t>(aad.size()) * 8;
  // Appends the bit length as eight bytes, highest first. For 51 bytes of additional data the
  // count is 408, or 0x198, so the last two bytes are 01 and 98 and the six before them are zero.
  for (int shift = 56; shift >= 0; shift -= 8) {
    input.push_back(static_cast<char>((bits >> shift) & 0xff));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_size = 0;
  require(HMAC(cbc_hmac_digest(key_size), mac_key.data(), int_size(mac_key), bytes_of(input),
               input.size(), mac.data(), &mac_size) != nullptr,
          "HMAC");
  // A 32-byte key gives a 32-byte SHA-256 value, of which the first 16 are kept; 48 and 64 bytes
  // give tags of 24 and 32.
  return std::string(reinterpret_cast<const char*>(mac.data()), key_size / 2);
}

// Encrypts first and then authenticates the ciphertext, which lets cbc_hmac_open reject a changed
// token without decrypting it.
SealedContent cbc_hmac_seal(std::string_view key, std::string_view iv, std::string_view aad,
                            std::string_view plaintext) {
  if (iv.size() != kCbcIvSize) {
    throw morv_core::ValueError("JWE: AES-CBC needs a 128-bit IV");
  }
  // The first half of the key authenticates and the second half encrypts. For A128CBC-HS256 the 32
  // bytes split into 16 and 16; swapping the halves would break exchange with other
  // implementations.
  const std::size_t half = key.size() / 2;
  const std::string_view mac_key = key.substr(0, half);
  const std::string_view enc_key = key.substr(half);
  CipherContext context = new_context();
  require(EVP_EncryptInit_ex(context.get(), cbc_cipher(half), nullptr, bytes_of(enc_key),
                             bytes_of(iv)) == 1,
          "CBC init");
  SealedContent sealed;
  // Padding adds 1 to 16 bytes, so one extra block always suffices: 5 bytes become 16, and 16
  // bytes become 32. The resize after the final call cuts the buffer to what was written.
  sealed.ciphertext.resize(plaintext.size() + kCbcIvSize);
  int written = 0;
  require(EVP_EncryptUpdate(context.get(), bytes_of(sealed.ciphertext), &written,
                            bytes_of(plaintext), int_size(plaintext)) == 1,
          "CBC encryption");
  int tail = 0;
  require(EVP_EncryptFinal_ex(context.get(), bytes_of(sealed.ciphertext) + written, &tail) == 1,
          "CBC final");
  sealed.ciphertext.resize(static_cast<std::size_t>(written + tail));
  // Must follow the resize above, since the tag covers exactly the bytes that go into the token
  // and not the spare room.
  sealed.tag = cbc_hmac_tag(mac_key, aad, iv, sealed.ciphertext, key.size());
  return sealed;
}

// Recomputes the tag from the received parts and decrypts only after it matches.
std::string cbc_hmac_open(std::string_view key, std::string_view iv, std::string_view aad,
                          std::string_view ciphertext, std::string_view tag) {
  if (iv.size() != kCbcIvSize) {
    throw morv_core::ValueError("JWE: malformed AES-CBC IV");
  }
  const std::size_t half = key.size() / 2;
  const std::string expected = cbc_hmac_tag(key.substr(0, half), aad, iv, ciphertext, key.size());
  // The tag is checked before any decryption, in constant time.
  if (tag.size() != expected.size() ||
      CRYPTO_memcmp(tag.data(), expected.data(), expected.size()) != 0) {
    throw morv_core::ValueError("JWE: integrity check failed");
  }
  const std::string_view enc_key = key.substr(half);
  CipherContext context = new_context();
  require(EVP_DecryptInit_ex(context.get(), cbc_cipher(half), nullptr, bytes_of(enc_key),
                             bytes_of(iv)) == 1,
          "CBC init");
  // OpenSSL asks for up to one block more than the input when decrypting with padding, so the
  // buffer is larger than the plaintext can be.
  std::string plaintext(ciphertext.size() + kCbcIvSize, '\0');
  int written = 0;
  require(EVP_DecryptUpdate(context.get(), bytes_of(plaintext), &written, bytes_of(ciphertext),
                            int_size(ciphertext)) == 1,
          "CBC decryption");
  int tail = 0;
  // Fails on bad padding or a ciphertext that is not whole blocks. The message is the same as for
  // a wrong tag, so the two cases look alike to the caller.
  if (EVP_DecryptFinal_ex(context.get(), bytes_of(plaintext) + written, &tail) != 1) {
    throw morv_core::ValueError("JWE: integrity check failed");
  }
  plaintext.resize(static_cast<std::size_t>(written + tail));
  return plaintext;
}

// A false result is taken to mean CBC with HMAC, so an unknown name has to be turned away first;
// required_content_key does that for the callers here.
bool is_gcm(std::string_view enc) {
  return enc == "A128GCM" || enc == "A192GCM" || enc == "A256GCM";
}

std::size_t content_iv_size(std::string_view enc) {
  return is_gcm(enc) ? kGcmIvSize : kCbcIvSize;
}

std::size_t required_content_key(std::string_view enc) {
  auto size = content_key_size(enc);
  if (!size) {
    throw morv_core::ValueError("JWE: unsupported content encryption \"" + std::string(enc) + "\"");
  }
  return *size;
}

bool is_gcm_key_wrap(std::string_view alg) {
  return alg == "A128GCMKW" || alg == "A192GCMKW" || alg == "A256GCMKW";
}

// The two members that steer the processing, next to the whole object, from which decryption later
// takes the "iv" and "tag" of a GCM key wrap.
struct Header {
  std::string alg;
  std::string enc;
  morv_core::Json json;
};

Header read_header(std::string_view text) {
  morv_core::Json json;
  // Whatever standard exception the parser throws becomes a ValueError, so callers meet one error
  // type for a bad header.
  try {
    json = morv_core::parse_json(text);
  } catch (const std::exception&) {
    throw morv_core::ValueError("JWE: the protected header is not JSON");
  }
  if (!json.is_object()) {
    throw morv_core::ValueError("JWE: the protected header is not a JSON object");
  }
  auto member = [&](std::string_view name) {
    auto it = json.find(std::string(name));
    if (it == json.end() || !it->is_string()) {
      throw morv_core::ValueError("JWE: the protected header has no text \"" + std::string(name) +
                                  "\"");
    }
    return it->get<std::string>();
  };
  Header header;
  header.alg = member("alg");
  header.enc = member("enc");
  // Moved last, because the lambda above reads the local object by reference.
  header.json = std::move(json);
  return header;
}

// The source is supplied by the caller, so its length is checked: a short result would otherwise
// become a short key or IV.
std::string draw(const RandomSource& random, std::size_t size) {
  std::string bytes = random(size);
  if (bytes.size() != size) {
    throw morv_core::RuntimeError("JWE: the random source gave the wrong number of bytes");
  }
  return bytes;
}

// The message names the expected length only and nothing of the key itself.
void require_key_size(const morv_core::SecretString& key, std::size_t size) {
  if (key.reveal().size() != size) {
    throw morv_core::ValueError("JWE: the key must be " + std::to_string(size) + " bytes long");
  }
}

// The header text with the GCM key-wrap members added before its closing
// brace, so the caller's own text is kept as it was written.
std::string with_wrap_members(std::string_view header, std::string_view iv, std::string_view tag) {
  // Relies on read_header having accepted the text as an object, so the last brace is the one that
  // closes it. Whitespace after that brace is dropped.
  const std::size_t close = header.rfind('}');
  std::string text(header.substr(0, close));
  // True when only the opening brace and whitespace come before the closing one; a comma there
  // would make the JSON invalid.
  const bool empty = text.find_first_not_of(" \t\r\n{") == std::string::npos;
  text += (empty ? "" : ", ");
  text += "\"iv\": \"" + base64url_encode(iv) + "\", \"tag\": \"" + base64url_encode(tag) + "\"}";
  return text;
}

std::string decode_part(std::string_view part, std::string_view name) {
  auto bytes = base64url_decode(part);
  if (!bytes) {
    throw morv_core::ValueError("JWE: the " + std::string(name) + " is not base64url");
  }
  return std::move(*bytes);
}

// Looks up a member that only GCM key wrap needs, which is why read_header does not demand it.
std::string decode_member(const morv_core::Json& header, std::string_view name) {
  auto it = header.find(std::string(name));
  if (it == header.end() || !it->is_string()) {
    throw morv_core::ValueError("JWE: the protected header has no \"" + std::string(name) + "\"");
  }
  return decode_part(it->get<std::string>(), name);
}

}  // namespace

std::string system_random(std::size_t size) {
  std::string bytes(size, '\0');
  // A size of zero skips the generator and returns an empty string.
  if (size > 0 && RAND_bytes(bytes_of(bytes), static_cast<int>(size)) != 1) {
    crypto_failure("random generation");
  }
  return bytes;
}

// The CBC names state the AES size, but the length returned covers both halves: A128CBC-HS256
// needs 16 bytes for the HMAC and 16 for AES, 32 in all.
std::optional<std::size_t> content_key_size(std::string_view enc) {
  if (enc == "A128GCM")
    return 16;
  if (enc == "A192GCM")
    return 24;
  if (enc == "A256GCM")
    return 32;
  if (enc == "A128CBC-HS256")
    return 32;
  if (enc == "A192CBC-HS384")
    return 48;
  if (enc == "A256CBC-HS512")
    return 64;
  return std::nullopt;
}

std::optional<std::size_t> wrap_key_size(std::string_view alg) {
  if (alg == "A128KW" || alg == "A128GCMKW")
    return 16;
  if (alg == "A192KW" || alg == "A192GCMKW")
    return 24;
  if (alg == "A256KW" || alg == "A256GCMKW")
    return 32;
  return std::nullopt;
}

SealedContent encrypt_content(std::string_view enc, std::string_view cek, std::string_view iv,
                              std::string_view aad, std::string_view plaintext) {
  // This check also rejects unknown names, and the helpers below depend on it: they split the key
  // and pick ciphers by length without a test of their own.
  if (cek.size() != required_content_key(enc)) {
    throw morv_core::ValueError("JWE: the content key has the wrong length for " +
                                std::string(enc));
  }
  return is_gcm(enc) ? gcm_seal(cek, iv, aad, plaintext) : cbc_hmac_seal(cek, iv, aad, plaintext);
}

std::string decrypt_content(std::string_view enc, std::string_view cek, std::string_view iv,
                            std::string_view aad, std::string_view ciphertext,
                            std::string_view tag) {
  if (cek.size() != required_content_key(enc)) {
    throw morv_core::ValueError("JWE: the content key has the wrong length for " +
                                std::string(enc));
  }
  return is_gcm(enc) ? gcm_open(cek, iv, aad, ciphertext, tag)
                     : cbc_hmac_open(cek, iv, aad, ciphertext, tag);
}

std::string aes_key_wrap(std::string_view kek, std::string_view key) {
  const EVP_CIPHER* cipher = wrap_cipher(kek.size());
  if (key.size() < 16 || key.size() % 8 != 0) {
    throw morv_core::ValueError("JWE: a wrapped key must be a multiple of 8 bytes, at least 16");
  }
  CipherContext context = new_context();
  // OpenSSL refuses the wrap ciphers unless this flag is set before the cipher is initialised.
  EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  require(EVP_EncryptInit_ex(context.get(), cipher, nullptr, bytes_of(kek), nullptr) == 1,
          "key wrap init");
  // Wrapping puts an 8-byte integrity block in front, so a 32-byte key gives 40 bytes.
  std::string wrapped(key.size() + 8, '\0');
  int written = 0;
  require(EVP_EncryptUpdate(context.get(), bytes_of(wrapped), &written, bytes_of(key),
                            int_size(key)) == 1,
          "key wrap");
  int tail = 0;
  require(EVP_EncryptFinal_ex(context.get(), bytes_of(wrapped) + written, &tail) == 1,
          "key wrap final");
  wrapped.resize(static_cast<std::size_t>(written + tail));
  return wrapped;
}

std::string aes_key_unwrap(std::string_view kek, std::string_view wrapped) {
  const EVP_CIPHER* cipher = wrap_cipher(kek.size());
  // The shortest valid input is a 16-byte key plus the 8-byte integrity block.
  if (wrapped.size() < 24 || wrapped.size() % 8 != 0) {
    throw morv_core::ValueError("JWE: malformed wrapped key");
  }
  CipherContext context = new_context();
  EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  require(EVP_DecryptInit_ex(context.get(), cipher, nullptr, bytes_of(kek), nullptr) == 1,
          "key unwrap init");
  std::string key(wrapped.size(), '\0');
  int written = 0;
  // The integrity block is verified inside this call, so a wrong key or altered data shows up
  // here. It counts as bad input and raises ValueError, not the RuntimeError of require.
  if (EVP_DecryptUpdate(context.get(), bytes_of(key), &written, bytes_of(wrapped),
                        int_size(wrapped)) != 1 ||
      written <= 0) {
    throw morv_core::ValueError("JWE: integrity check of the wrapped key failed");
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(context.get(), bytes_of(key) + written, &tail) != 1) {
    throw morv_core::ValueError("JWE: integrity check of the wrapped key failed");
  }
  key.resize(static_cast<std::size_t>(written + tail));
  return key;
}

// The order of the draws from the random source is part of the contract in the header file: a
// fixed source reproduces a known token only while it stays the same.
std::string encrypt_compact(std::string_view plaintext, std::string_view protected_header,
                            const morv_core::SecretString& key, const RandomSource& random) {
  const Header header = read_header(protected_header);
  const std::size_t cek_size = required_content_key(header.enc);
  std::string cek;
  std::string encrypted_key;
  std::string header_text(protected_header);
  // The shared key encrypts the content directly, so nothing is drawn for it and the second part
  // of the token stays empty.
  if (header.alg == "dir") {
    require_key_size(key, cek_size);
    cek = key.reveal();
  } else if (auto kek_size = wrap_key_size(header.alg)) {
    require_key_size(key, *kek_size);
    cek = draw(random, cek_size);
    if (is_gcm_key_wrap(header.alg)) {
      const std::string wrap_iv = draw(random, kGcmIvSize);
      // The wrap has no additional data, and its tag travels in the header because the compact
      // form has a place only for the content's tag.
      SealedContent wrapped = gcm_seal(key.reveal(), wrap_iv, {}, cek);
      encrypted_key = std::move(wrapped.ciphertext);
      header_text = with_wrap_members(protected_header, wrap_iv, wrapped.tag);
    } else {
      encrypted_key = aes_key_wrap(key.reveal(), cek);
    }
  } else {
    throw morv_core::ValueError("JWE: unsupported key management \"" + header.alg + "\"");
  }
  const std::string iv = draw(random, content_iv_size(header.enc));
  // Encoded once and used twice, as additional data and as the first part of the token. A later
  // change to the header text would make the tag fail on decryption.
  const std::string encoded_header = base64url_encode(header_text);
  SealedContent sealed = encrypt_content(header.enc, cek, iv, encoded_header, plaintext);
  return encoded_header + "." + base64url_encode(encrypted_key) + "." + base64url_encode(iv) + "." +
         base64url_encode(sealed.ciphertext) + "." + base64url_encode(sealed.tag);
}

// Decodes the first part without checking the tag or the number of parts, so the result is
// unauthenticated. A token without a dot is decoded as a whole.
std::string protected_header_of(std::string_view token) {
  const std::size_t dot = token.find('.');
  return decode_part(token.substr(0, dot), "protected header");
}

std::string decrypt_compact(std::string_view token, const morv_core::SecretString& key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Splits at every dot and keeps empty parts, since a "dir" token has two dots in a row:
  // "h..i.c.t" gives five parts, the second of them empty.
  while (true) {
    const std::size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  if (parts.size() != 5) {
    throw morv_core::ValueError("JWE: a compact token has five parts");
  }
  const Header header = read_header(decode_part(parts[0], "protected header"));
  const std::string encrypted_key = decode_part(parts[1], "encrypted key");
  const std::size_t cek_size = required_content_key(header.enc);
  std::string cek;
  if (header.alg == "dir") {
    // With "dir" there is nothing to unwrap, so bytes in this part mean a malformed token.
    if (!encrypted_key.empty()) {
      throw morv_core::ValueError("JWE: \"dir\" takes no encrypted key");
    }
    require_key_size(key, cek_size);
    cek = key.reveal();
  } else if (auto kek_size = wrap_key_size(header.alg)) {
    require_key_size(key, *kek_size);
    if (is_gcm_key_wrap(header.alg)) {
      cek = gcm_open(key.reveal(), decode_member(header.json, "iv"), {}, encrypted_key,
                     decode_member(header.json, "tag"));
    } else {
      cek = aes_key_unwrap(key.reveal(), encrypted_key);
    }
    // The wrapping key's length says nothing about the content key's: a 16-byte key may come out
    // of the unwrap while "enc" is A256GCM and needs 32.
    if (cek.size() != cek_size) {
      throw morv_core::ValueError("JWE: the unwrapped content key has the wrong length");
    }
  } else {
    throw morv_core::ValueError("JWE: unsupported key management \"" + header.alg + "\"");
  }
  // The additional data is the first part exactly as received. Encoding the parsed header again
  // could change spacing or member order, and the tag would no longer match.
  return decrypt_content(header.enc, cek, decode_part(parts[2], "IV"), parts[0],
                         decode_part(parts[3], "ciphertext"), decode_part(parts[4], "tag"));
}

}  // namespace platform::jose
