// One piece of content with its metadata (a retrieved passage, a citation).
//
// `content` is a text or bytes (a JSON string or binary), `metadata` a mapping,
// `score` an optional relevance and `id` a fresh UUID unless given.
// `Chunk::from_json` builds one from a mapping's entries; entries other than
// the four fields are ignored. Records compare equal field by field.
#pragma once

#include <optional>
#include <string>

#include "morv_core/json.hpp"

namespace morv_core {

class Chunk {
 public:
  // ValueError when `content` is neither text nor bytes or `metadata` is not a
  // mapping (null means empty).
  explicit Chunk(Json content = "", Json metadata = Json::object(),
                 std::optional<double> score = std::nullopt, std::optional<std::string> id = {});
  static Chunk from_json(const Json& fields);

  const std::string& id() const noexcept { return id_; }
  const Json& content() const noexcept { return content_; }
  const Json& metadata() const noexcept { return metadata_; }
  const std::optional<double>& score() const noexcept { return score_; }

  bool is_text() const noexcept { return content_.is_string(); }

  // {"id": ..., "content": ..., "metadata": ..., "score": ...}; bytes content
  // stays binary.
  Json to_json() const;
  // "Chunk(id='...', content='...', metadata={...}, score=None)"
  std::string repr() const;

  friend bool operator==(const Chunk&, const Chunk&) = default;

 private:
  std::string id_;
  Json content_;
  Json metadata_;
  std::optional<double> score_;
};

// A random (version 4) UUID in its canonical text form.
std::string make_uuid4();

}  // namespace morv_core
