// Reads embedding vectors out of provider answers, straight into contiguous
// vectors: simdjson on-demand walks the body once, no JSON tree is built.
//
//   // {"data": [{"embedding": [0.1, ...]}, ...]}
//   auto vectors = platform::read_embeddings(response.body, {"data"}, {"embedding"});
//   // {"embeddings": [{"values": [...]}, ...]}
//   auto google = platform::read_embeddings(body, {"embeddings"}, {"values"});
//   std::vector<double> one = platform::read_embedding("[0.1, 0.2]");
//
// A vector is a JSON array of numbers or a base64 text of little-endian
// IEEE-754 float32 values (OpenAI's and Voyage's "base64" encoding); both read
// into doubles. Vectors come back in the order the array lists them.
//
// Throws: `morv_core::JSONDecodeError` when the body is not JSON;
// `MalformedEmbeddingError` when it is JSON of another shape (a missing
// member, a null or empty vector, an element that is not a number, base64
// that is not whole float32 values).
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"

namespace platform {

class MalformedEmbeddingError : public morv_core::ValueError {
 public:
  using morv_core::ValueError::ValueError;
};

// The array at `list_path` (members of nested objects from the root), each
// element's vector at `item_path` (members of nested objects from the
// element).
std::vector<std::vector<double>> read_embeddings(std::string_view body,
                                                 std::initializer_list<std::string_view> list_path,
                                                 std::initializer_list<std::string_view> item_path);

// A body that is one array of numbers.
std::vector<double> read_embedding(std::string_view body);

// The one vector at `path` (members of nested objects from the root).
std::vector<double> read_embedding_at(std::string_view body,
                                      std::initializer_list<std::string_view> path);

// A body that is an array of numbers or of arrays, any depth: its numbers and
// the shape they form ({384} for a flat array, {1, 8, 768} for one text's
// token vectors).
struct NumberArray {
  std::vector<double> values;
  std::vector<std::size_t> shape;
};
NumberArray read_number_array(std::string_view body);

// A vector already parsed as JSON: a non-empty array of numbers.
std::vector<double> vector_from_json(const morv_core::Json& value);

// Appends the float32 values of `text` (standard base64) to `out`.
void append_float32_base64(std::string_view text, std::vector<double>& out);

}  // namespace platform
