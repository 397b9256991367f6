#include "platform/embedding_reader.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "morv_core/json_depth.hpp"

namespace platform {

namespace embedding_reading {

namespace od = simdjson::ondemand;

// A parser and a padded copy of the text, reused by the calls of one thread;
// parsing never suspends, so nothing here outlives one call's use.
struct EmbeddingParser {
  od::parser parser;
  std::string padded;
};

EmbeddingParser& embedding_parser() {
  thread_local EmbeddingParser reader;
  return reader;
}

[[noreturn]] void malformed(const std::string& what) {
  throw MalformedEmbeddingError("Malformed embedding answer: " + what + ".");
}

[[noreturn]] void not_json(simdjson::error_code error) {
  throw morv_core::JSONDecodeError(std::string("The answer is not JSON: ") +
                                   simdjson::error_message(error));
}

od::document& parse(EmbeddingParser& reader, std::string_view body, od::document& document) {
  reader.padded.assign(body);
  reader.padded.append(simdjson::SIMDJSON_PADDING, '\0');
  auto error = reader.parser
                   .iterate(simdjson::padded_string_view(reader.padded.data(), body.size(),
                                                         reader.padded.size()))
                   .get(document);
  if (error) {
    not_json(error);
  }
  return document;
}

// The decoder's tables: for each character, its six bits already placed
// where they go in a group of four (the first character's highest), so that a
// group is the OR of four lookups; a character outside the alphabet sets the
// top bit, which no placed value reaches.
constexpr std::uint32_t kOutside = 0x80000000u;

constexpr int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

using SextetTable = std::array<std::uint32_t, 256>;

constexpr SextetTable placed_sextets(int shift) {
  SextetTable table{};
  for (int c = 0; c < 256; ++c) {
    const int value = sextet(static_cast<unsigned char>(c));
    table[static_cast<std::size_t>(c)] =
        value < 0 ? kOutside : static_cast<std::uint32_t>(value) << shift;
  }
  return table;
}

constexpr std::array<SextetTable, 4> kSextets = {placed_sextets(18), placed_sextets(12),
                                                 placed_sextets(6), placed_sextets(0)};

// The 24 bits of the group of four characters at `text`; `kOutside` set when
// one is no base64 character.
inline std::uint32_t group_bits(const unsigned char* text) {
  return kSextets[0][text[0]] | kSextets[1][text[1]] | kSextets[2][text[2]] | kSextets[3][text[3]];
}

[[noreturn]] void outside_alphabet() {
  malformed("base64 vector text holds a character outside the alphabet");
}

// The float32 of four little-endian bytes, widened.
inline double float_at(const unsigned char* bytes) {
  std::uint32_t bits;
  std::memcpy(&bits, bytes, sizeof bits);
  if constexpr (std::endian::native == std::endian::big) {
    bits = __builtin_bswap32(bits);
  }
  return static_cast<double>(std::bit_cast<float>(bits));
}

// Appends the values of `text` (no padding, a whole number of float32
// values) to `out`, which has room for them: sixteen characters make three
// values, so whole runs of them go without any buffer; the rest, fewer than
// sixteen, through a small one.
void decode_float32(std::string_view text, std::vector<double>& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const run_end = in + text.size() / 16 * 16;
  unsigned char bytes[12];
  for (; in != run_end; in += 16) {
    std::uint32_t check = 0;
    for (int group = 0; group < 4; ++group) {
      const std::uint32_t bits = group_bits(in + 4 * group);
      check |= bits;
      bytes[3 * group] = static_cast<unsigned char>(bits >> 16);
      bytes[3 * group + 1] = static_cast<unsigned char>(bits >> 8);
      bytes[3 * group + 2] = static_cast<unsigned char>(bits);
    }
    if (check & kOutside)
      outside_alphabet();
    out.push_back(float_at(bytes));
    out.push_back(float_at(bytes + 4));
    out.push_back(float_at(bytes + 8));
  }
  // The tail: whole groups, then a last group of two or three characters
  // (the padding already taken off), read as if 'A's completed it.
  const std::size_t rest = text.size() % 16;
  unsigned char padded[16];
  std::memset(padded, 'A', sizeof padded);
  std::memcpy(padded, in, rest);
  std::size_t written = 0;
  for (std::size_t at = 0; at < rest; at += 4) {
    const std::uint32_t bits = group_bits(padded + at);
    if (bits & kOutside)
      outside_alphabet();
    bytes[written++] = static_cast<unsigned char>(bits >> 16);
    bytes[written++] = static_cast<unsigned char>(bits >> 8);
    bytes[written++] = static_cast<unsigned char>(bits);
  }
  const std::size_t values = rest * 3 / 4 / 4;
  for (std::size_t i = 0; i < values; ++i)
    out.push_back(float_at(bytes + 4 * i));
}

void append_numbers(od::array array, std::vector<double>& out) {
  for (auto element : array) {
    double number = 0;
    od::value value;
    if (element.get(value) != simdjson::SUCCESS) {
      not_json(simdjson::TAPE_ERROR);
    }
    od::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS || type != od::json_type::number ||
        value.get_double().get(number) != simdjson::SUCCESS) {
      malformed("a vector holds an element that is not a number");
    }
    out.push_back(number);
  }
}

// One vector from its JSON value: an array of numbers or base64 float32.
void read_vector(od::value value, std::vector<double>& out) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) {
    not_json(simdjson::TAPE_ERROR);
  }
  if (type == od::json_type::array) {
    append_numbers(value.get_array(), out);
  } else if (type == od::json_type::string) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
      not_json(simdjson::STRING_ERROR);
    }
    append_float32_base64(text, out);
  } else {
    malformed("a vector is neither a list of numbers nor base64 text");
  }
  if (out.empty()) {
    malformed("a vector is empty");
  }
}

od::value member(od::value value, std::string_view name) {
  od::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) {
    malformed("'" + std::string(name) + "' is looked up in a value that is not an object");
  }
  od::value found;
  if (object.find_field_unordered(name).get(found) != simdjson::SUCCESS) {
    malformed("the member '" + std::string(name) + "' is missing");
  }
  return found;
}

}  // namespace embedding_reading

void append_float32_base64(std::string_view text, std::vector<double>& out) {
  using namespace embedding_reading;
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
  }
  const std::size_t bytes = text.size() * 3 / 4;
  if (text.size() % 4 == 1 || bytes % 4 != 0) {
    malformed("base64 vector text is not whole float32 values");
  }
  const std::size_t start = out.size();
  // Reserved, not resized: the values are written once, with no zeros
  // before them. Growth stays geometric for a caller that appends often.
  if (const std::size_t values = bytes / 4; out.capacity() - start < values) {
    out.reserve(std::max(start + values, 2 * out.capacity()));
  }
  try {
    decode_float32(text, out);
  } catch (...) {
    out.resize(start);
    throw;
  }
}

std::vector<std::vector<double>> read_embeddings(
    std::string_view body, std::initializer_list<std::string_view> list_path,
    std::initializer_list<std::string_view> item_path) {
  using namespace embedding_reading;
  EmbeddingParser& reader = embedding_parser();
  od::document document;
  parse(reader, body, document);
  od::value list;
  if (document.get_value().get(list) != simdjson::SUCCESS) {
    not_json(simdjson::TAPE_ERROR);
  }
  for (std::string_view name : list_path) {
    list = member(list, name);
  }
  od::array array;
  if (list.get_array().get(array) != simdjson::SUCCESS) {
    malformed("the list of embeddings is not a list");
  }
  std::vector<std::vector<double>> vectors;
  std::size_t dimension = 0;
  for (auto element : array) {
    od::value item;
    if (element.get(item) != simdjson::SUCCESS) {
      not_json(simdjson::TAPE_ERROR);
    }
    for (std::string_view name : item_path) {
      item = member(item, name);
    }
    std::vector<double>& vector = vectors.emplace_back();
    vector.reserve(dimension);
    read_vector(item, vector);
    dimension = vector.size();
  }
  return vectors;
}

std::vector<double> read_embedding_at(std::string_view body,
                                      std::initializer_list<std::string_view> path) {
  using namespace embedding_reading;
  EmbeddingParser& reader = embedding_parser();
  od::document document;
  parse(reader, body, document);
  od::value value;
  if (document.get_value().get(value) != simdjson::SUCCESS) {
    not_json(simdjson::TAPE_ERROR);
  }
  for (std::string_view name : path) {
    value = member(value, name);
  }
  std::vector<double> vector;
  read_vector(value, vector);
  return vector;
}

std::vector<double> vector_from_json(const morv_core::Json& value) {
  if (!value.is_array() || value.empty()) {
    throw MalformedEmbeddingError(
        "Malformed embedding answer: a vector is missing, null or empty.");
  }
  std::vector<double> vector;
  vector.reserve(value.size());
  for (const morv_core::Json& number : value) {
    if (!number.is_number()) {
      throw MalformedEmbeddingError(
          "Malformed embedding answer: a vector holds something other than numbers.");
    }
    vector.push_back(number.get<double>());
  }
  return vector;
}

std::vector<double> read_embedding(std::string_view body) {
  using namespace embedding_reading;
  NumberArray array = read_number_array(body);
  if (array.shape.size() != 1) {
    malformed("the answer is not one list of numbers");
  }
  return std::move(array.values);
}

namespace embedding_reading {

// A level's length before its first list has ended.
constexpr std::size_t kLengthNotSeen = std::numeric_limits<std::size_t>::max();

void read_nested(od::value value, NumberArray& out, std::size_t level) {
  if (level > morv_core::kMaxJsonDepth) {
    malformed("the answer nests too deep");
  }
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) {
    not_json(simdjson::TAPE_ERROR);
  }
  if (type == od::json_type::number) {
    double number = 0;
    if (value.get_double().get(number) != simdjson::SUCCESS) {
      malformed("a number is out of range");
    }
    if (out.shape.size() != level) {
      malformed("the answer's lists are of uneven depth");
    }
    out.values.push_back(number);
    return;
  }
  if (type != od::json_type::array) {
    malformed("the answer holds an element that is not a number");
  }
  if (out.shape.size() < level + 1) {
    if (!out.values.empty()) {
      malformed("the answer's lists are of uneven depth");
    }
    // Not 0, which an empty list has: [[], [1]] is ragged, not {2, 1}.
    out.shape.push_back(kLengthNotSeen);
  }
  std::size_t count = 0;
  for (auto element : value.get_array()) {
    od::value inner;
    if (element.get(inner) != simdjson::SUCCESS) {
      not_json(simdjson::TAPE_ERROR);
    }
    read_nested(inner, out, level + 1);
    ++count;
  }
  if (out.shape[level] == kLengthNotSeen) {
    out.shape[level] = count;
  } else if (out.shape[level] != count) {
    malformed("the answer's lists are of uneven length");
  }
}

}  // namespace embedding_reading

NumberArray read_number_array(std::string_view body) {
  using namespace embedding_reading;
  EmbeddingParser& reader = embedding_parser();
  od::document document;
  parse(reader, body, document);
  od::value root;
  if (document.get_value().get(root) != simdjson::SUCCESS) {
    not_json(simdjson::TAPE_ERROR);
  }
  NumberArray array;
  read_nested(root, array, 0);
  if (array.shape.empty() || array.values.empty()) {
    malformed("the answer holds no numbers");
  }
  return array;
}

}  // namespace platform
