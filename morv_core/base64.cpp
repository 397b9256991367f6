/*
 * Converts between bytes and base64 text through one alphabet string and a reverse table built
 * from it at compile time. The lenient decoder feeds sextets one at a time into an accumulator
 * that appends finished bytes to the output string, while the strict decoder reads groups of four
 * straight from the table into a caller's buffer. The URL-safe pair wraps the standard code:
 * encoding rewrites its output, and decoding restores the standard form before handing it to the
 * strict decoder.
 */
#include "morv_core/base64.hpp"

#include <array>
#include <cstdint>

#include "morv_core/errors.hpp"

namespace morv_core {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
// Must stay negative: the strict decoder ORs several lookups together and tests the sign once,
// which works because valid sextets (0 to 63) never set the sign bit.
constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> table{};
  for (auto& entry : table) {
    entry = kNotInAlphabet;
  }
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    // The cast keeps the index within 0 to 255; where `char` is signed, a byte of 0x80 or above
    // would otherwise index below the table.
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}

constexpr std::array<int, 256> kDecodeTable = make_decode_table();

int sextet(char c) {
  return kDecodeTable[static_cast<unsigned char>(c)];
}

// Accumulates sextets and emits bytes as groups fill up.
class SextetSink {
 public:
  explicit SextetSink(std::string& out) : out_(out) {}

  // `value` must be 0 to 63, as a negative one would overwrite the bits already gathered. Four
  // sextets make 24 bits, so the accumulator cannot overflow: "TWFu" gives 19, 22, 5 and 46, which
  // join to 0x4D616E, the bytes of "Man".
  void push(int value) {
    bits_ = (bits_ << 6) | static_cast<std::uint32_t>(value);
    ++count_;
    if (count_ == 4) {
      out_.push_back(static_cast<char>((bits_ >> 16) & 0xFF));
      out_.push_back(static_cast<char>((bits_ >> 8) & 0xFF));
      out_.push_back(static_cast<char>(bits_ & 0xFF));
      bits_ = 0;
      count_ = 0;
    }
  }

  // Flushes a group of two or three sextets that padding closed.
  void close_partial_group() {
    // Two sextets hold 12 bits, one byte and 4 spare bits; three hold 18, two bytes and 2 spare.
    // The shifts drop the spare bits: "TQ" is 19 and 16, joined 1232, and 1232 >> 4 is 77, "M".
    if (count_ == 2) {
      out_.push_back(static_cast<char>((bits_ >> 4) & 0xFF));
    } else if (count_ == 3) {
      out_.push_back(static_cast<char>((bits_ >> 10) & 0xFF));
      out_.push_back(static_cast<char>((bits_ >> 2) & 0xFF));
    }
    bits_ = 0;
    count_ = 0;
  }

  int pending() const { return count_; }

 private:
  std::string& out_;
  std::uint32_t bits_ = 0;
  int count_ = 0;
};

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups, so 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                                static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(kAlphabet[(group >> 6) & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  // One or two bytes are left over. They sit at the top of the 24-bit group with zeros below, so
  // the same shifts apply and pads stand for the missing bytes: "M" becomes "TQ==".
  if (rest > 0) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) {
      group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    }
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : kPad);
    out.push_back(kPad);
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  SextetSink sink(out);
  std::size_t data_characters = 0;
  int pads = 0;
  for (const char c : text) {
    // With two sextets pending it takes two pads to reach 4, with three it takes one. Pads met
    // earlier in a group are skipped and not counted, and text after the completing pad is never
    // read.
    if (c == kPad) {
      // A pad only counts once at least two sextets of the group are in; it
      // ends decoding as soon as it completes the group.
      if (sink.pending() >= 2 && sink.pending() + ++pads >= 4) {
        sink.close_partial_group();
        return out;
      }
      continue;
    }
    const int value = sextet(c);
    if (value == kNotInAlphabet) {
      continue;
    }
    // A pad skipped in an earlier group would otherwise count towards a later one and close it a
    // pad too soon.
    pads = 0;
    ++data_characters;
    sink.push(value);
  }
  // A lone sextet has 6 bits, too few for a byte. Two or three left here mean that the text ended
  // before enough pads arrived.
  if (sink.pending() == 1) {
    throw morv_core::ValueError("Invalid base64-encoded string: number of data characters (" +
                                std::to_string(data_characters) +
                                ") cannot be 1 more than a multiple of 4");
  }
  if (sink.pending() != 0) {
    throw morv_core::ValueError("Incorrect padding");
  }
  return out;
}

std::optional<std::size_t> base64_decode_strict_into(std::string_view text, unsigned char* out) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Padding may only close the final group: "xx==" or "xxx=". A pad
  // anywhere else is outside the alphabet below.
  std::size_t pads = 0;
  // The length is a non-zero multiple of 4 at this point, so there are at least four characters
  // and `size() - 2` stays in range.
  if (!text.empty() && text.back() == kPad) {
    pads = text[text.size() - 2] == kPad ? 2 : 1;
  }
  // A padded last group is kept out of the loop, whose lookups would reject the pad. "TWFuTQ=="
  // has 8 / 4 - 1 = 1 whole group, and its tail adds 3 - 2 = 1 byte, 4 in all.
  const std::size_t whole_groups = text.size() / 4 - (pads > 0 ? 1 : 0);
  unsigned char* at = out;
  for (std::size_t group = 0; group < whole_groups; ++group, in += 4, at += 3) {
    const int a = kDecodeTable[in[0]];
    const int b = kDecodeTable[in[1]];
    const int c = kDecodeTable[in[2]];
    const int d = kDecodeTable[in[3]];
    if ((a | b | c | d) < 0) {
      return std::nullopt;
    }
    const auto bits = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
    at[0] = static_cast<unsigned char>(bits >> 16);
    at[1] = static_cast<unsigned char>(bits >> 8);
    at[2] = static_cast<unsigned char>(bits);
  }
  if (pads > 0) {
    const int a = kDecodeTable[in[0]];
    const int b = kDecodeTable[in[1]];
    // With two pads the third character is itself a pad, so zero takes its place instead of a
    // lookup. A third pad, as in "x===", falls on `b` and is rejected.
    const int c = pads == 1 ? kDecodeTable[in[2]] : 0;
    if ((a | b | c) < 0) {
      return std::nullopt;
    }
    const auto bits = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6));
    at[0] = static_cast<unsigned char>(bits >> 16);
    if (pads == 1) {
      at[1] = static_cast<unsigned char>(bits >> 8);
    }
    at += 3 - pads;
  }
  return static_cast<std::size_t>(at - out);
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  // The capacity ignores padding, so the string starts at the upper bound and is cut to the bytes
  // written: 8 characters with two pads go from 6 to 4.
  std::string out(base64_decoded_capacity(text), '\0');
  const std::optional<std::size_t> size =
      base64_decode_strict_into(text, reinterpret_cast<unsigned char*>(out.data()));
  if (!size) {
    return std::nullopt;
  }
  out.resize(*size);
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string text = base64_encode(bytes);
  while (!text.empty() && text.back() == kPad) {
    text.pop_back();
  }
  for (char& c : text) {
    if (c == '+') {
      c = '-';
    } else if (c == '/') {
      c = '_';
    }
  }
  return text;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // Leftover bytes encode to two or three characters, so a remainder of one cannot occur in
  // encoded text.
  if (text.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string standard;
  standard.reserve(text.size() + 3);
  for (char c : text) {
    // These are refused here because the strict decoder would accept them as standard base64.
    if (c == '+' || c == '/' || c == kPad) {
      return std::nullopt;
    }
    standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
  }
  while (standard.size() % 4 != 0) {
    standard.push_back(kPad);
  }
  return base64_decode_strict(standard);
}

}  // namespace morv_core
