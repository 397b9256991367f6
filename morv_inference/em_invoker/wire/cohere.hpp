// Defines valid keys in Cohere and the input types its embed endpoint takes.
#pragma once

#include <string_view>

#include "morv_core/string_enum.hpp"

namespace morv_inference::em_invoker::wire::cohere {

// These are views of string literals, so a constant can be kept or passed on without copying and
// never dangles.
struct Key {
  static constexpr std::string_view BASE_URL = "base_url";
  static constexpr std::string_view IMAGE_URL = "image_url";
  static constexpr std::string_view INPUT_TYPE = "input_type";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view TRUNCATE = "truncate";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view URL = "url";
};

// The enumerators carry no text themselves. A new one also needs a row in the `EnumTraits` entries
// below.
enum class CohereInputType { kClassification, kClustering, kImage, kSearchDocument, kSearchQuery };

}  // namespace morv_inference::em_invoker::wire::cohere

// Stands outside the wire namespace because a specialization must be declared in a namespace that
// encloses its primary template, here `morv_core`.
template <>
struct morv_core::EnumTraits<morv_inference::em_invoker::wire::cohere::CohereInputType> {
  using E = morv_inference::em_invoker::wire::cohere::CohereInputType;
  static constexpr std::string_view name = "CohereInputType";
  static constexpr std::string_view description =
      "Defines valid embedding input types for Cohere embedding API.";
  // Each row gives the enumerator, its upper-case name and its lower-case value, so `kSearchQuery`
  // goes with "SEARCH_QUERY" and "search_query".
  static constexpr EnumEntry<E> entries[] = {
      {E::kClassification, "CLASSIFICATION", "classification"},
      {E::kClustering, "CLUSTERING", "clustering"},
      {E::kImage, "IMAGE", "image"},
      {E::kSearchDocument, "SEARCH_DOCUMENT", "search_document"},
      {E::kSearchQuery, "SEARCH_QUERY", "search_query"},
  };
};
