// Reads the vectors of answers whose elements name their vector in more than
// one way, straight into contiguous vectors as `embedding_reader.hpp` does:
// simdjson on-demand walks the body once, no JSON tree is built.
//
//   // {"data": [{"embedding": [...]}, {"embedding": null, "embeddings": [...]}]}
//   std::optional<Vectors> vectors =
//       platform::read_embeddings_by_first_name(body, "data", {"embedding", "embeddings"});
//
// An element's vector is the first of `names` that holds a non-empty list of
// numbers (or base64 float32 text); a member that is missing, null or empty
// gives way to the next name.
//
//   // {"data": [{"data": [{"embedding": [...]}, ...]}, ...]}: chunks per document
//   std::vector<Vectors> documents =
//       platform::read_grouped_embeddings(body, "data", "data", "embedding");
//
//   // {"embeddings": [[...], ...]} or, by type, {"embeddings": {"float": [[...], ...]}}
//   Vectors typed = platform::read_embeddings_by_type(body, "embeddings", "float");
//   // {"data": [{"embedding": [...]}]}: the first element's vector
//   std::vector<double> first = platform::read_first_embedding(body, {"data"}, "embedding");
//
// Throws: `morv_core::JSONDecodeError` when the body is not JSON;
// `MalformedEmbeddingError` when the list is not a list, an element is not an
// object or holds no vector under any name, or a vector holds something other
// than numbers.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/embedding_reader.hpp"

namespace platform {

// The vectors of the root's `list_name` list; none when the root is no object
// or has no such member.
std::optional<std::vector<std::vector<double>>> read_embeddings_by_first_name(
    std::string_view body, std::string_view list_name,
    std::initializer_list<std::string_view> names);

// The vectors of each group of the root's `list_name` list: a group's own
// `group_name` list, each element's vector under `item_name`.
std::vector<std::vector<std::vector<double>>> read_grouped_embeddings(std::string_view body,
                                                                      std::string_view list_name,
                                                                      std::string_view group_name,
                                                                      std::string_view item_name);

// The vectors of the root's `list_name`: a list of vectors, or a mapping by
// type whose `type_name` member is that list. The vectors are of one length;
// a fault names the vector and what is wrong with it ("vector 1 of
// \"embeddings.float\" is 3 long where vector 0 is 4 long").
std::vector<std::vector<double>> read_embeddings_by_type(std::string_view body,
                                                         std::string_view list_name,
                                                         std::string_view type_name);

// The vector under `item_name` of the first element of the list at
// `list_path` (members of nested objects from the root).
std::vector<double> read_first_embedding(std::string_view body,
                                         std::initializer_list<std::string_view> list_path,
                                         std::string_view item_name);

// The vectors under `item_name` of the elements of the list at `list_path`
// whose `scope_name` member is the text `scope` and whose vector is not null.
std::vector<std::vector<double>> read_scoped_embeddings(
    std::string_view body, std::initializer_list<std::string_view> list_path,
    std::string_view scope_name, std::string_view scope, std::string_view item_name);

}  // namespace platform
