/*
 * Builds checked chunk records and turns them into JSON or a Python-style text. Reading from a
 * mapping checks the optional score and id, then hands all four values to the constructor, which
 * checks content and metadata and draws a random UUID when no id is given.
 */
#include "morv_core/chunk.hpp"

#include <array>
#include <mutex>
#include <random>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_core {

std::string make_uuid4() {
  // Seeded once per thread, on its first call; threads share no engine state, so drawing needs no
  // lock.
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t value = engine();
    for (std::size_t k = 0; k < 8; ++k) {
      bytes[i + k] = static_cast<unsigned char>(value >> (8 * k));
    }
  }
  // Version and variant bits overwrite random ones: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF
  // in byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out.push_back('-');
    }
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

Chunk::Chunk(Json content, Json metadata, std::optional<double> score,
             std::optional<std::string> id)
    : id_(id ? std::move(*id) : make_uuid4()),
      content_(std::move(content)),
      metadata_(metadata.is_null() ? Json::object() : std::move(metadata)),
      score_(score) {
  // Tests the members, since the parameters have been moved from by now.
  if (!content_.is_string() && !content_.is_binary()) {
    throw ValueError("Chunk content must be a text or bytes, not " +
                     std::string(content_.type_name()));
  }
  if (!metadata_.is_object()) {
    throw ValueError("Chunk metadata must be a mapping, not " + std::string(metadata_.type_name()));
  }
}

Chunk Chunk::from_json(const Json& fields) {
  if (!fields.is_object()) {
    throw ValueError("Chunk fields must be a mapping, not " + std::string(fields.type_name()));
  }
  std::optional<double> score;
  // A null score counts as absent, which lets the output of `to_json` be read back.
  if (auto it = fields.find("score"); it != fields.end() && !it->is_null()) {
    if (!it->is_number()) {
      throw ValueError("Chunk score must be a number");
    }
    score = it->get<double>();
  }
  std::optional<std::string> id;
  if (auto it = fields.find("id"); it != fields.end() && !it->is_null()) {
    if (!it->is_string()) {
      throw ValueError("Chunk id must be a text");
    }
    id = it->get<std::string>();
  }
  // Missing content becomes an empty text, but an explicit null is passed on and the constructor
  // rejects it.
  return Chunk(fields.value("content", Json("")), fields.value("metadata", Json::object()), score,
               std::move(id));
}

Json Chunk::to_json() const {
  return Json{{"id", id_},
              {"content", content_},
              {"metadata", metadata_},
              {"score", score_ ? Json(*score_) : Json(nullptr)}};
}

std::string Chunk::repr() const {
  return "Chunk(id=" + py_repr_str(id_) + ", content=" + py_repr(content_) +
         ", metadata=" + py_repr(metadata_) +
         ", score=" + (score_ ? py_float_repr(*score_) : "None") + ")";
}

}  // namespace morv_core
