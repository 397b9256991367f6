// Defines valid keys in Voyage, the part types of its multimodal inputs, the
// input types its endpoints take and the embedding modes its models serve.
#pragma once

#include <string_view>

#include "morv_core/string_enum.hpp"

namespace morv_inference::em_invoker::wire::voyage {

struct Key {
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view ENABLE_AUTO_CHUNKING = "enable_auto_chunking";
  static constexpr std::string_view IMAGE_BASE64 = "image_base64";
  static constexpr std::string_view IMAGE_URL = "image_url";
  static constexpr std::string_view INPUT_TYPE = "input_type";
  static constexpr std::string_view INPUTS = "inputs";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view VIDEO_BASE64 = "video_base64";
  static constexpr std::string_view VIDEO_URL = "video_url";
};

// Defines valid input types in Voyage: the "type" of a multimodal part.
struct InputType {
  // A multimodal part states its kind twice, as the value of "type" and as the name of the member
  // holding the data, for example {"type": "image_url", "image_url": "..."}. That is why these
  // texts also stand in `Key`, and each pair must stay equal.
  static constexpr std::string_view IMAGE_BASE64 = "image_base64";
  static constexpr std::string_view IMAGE_URL = "image_url";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view VIDEO_BASE64 = "video_base64";
  static constexpr std::string_view VIDEO_URL = "video_url";
};

// No enumerator stands for a missing input type. `VoyageEMInvokerArgs` expresses that with an
// empty optional, which is sent as null.
enum class VoyageInputType { kQuery, kDocument };

// `EMBED_METHOD_MAP` pairs each mode with a client operation, so a new mode needs a row there as
// well as in the traits below.
enum class EmbedMode { kStandard, kMultimodal, kContext };

}  // namespace morv_inference::em_invoker::wire::voyage

template <>
struct morv_core::EnumTraits<morv_inference::em_invoker::wire::voyage::VoyageInputType> {
  using E = morv_inference::em_invoker::wire::voyage::VoyageInputType;
  static constexpr std::string_view name = "VoyageInputType";
  static constexpr std::string_view description =
      "Defines valid modes of input type for Voyage Embedding API.";
  // The third column is the text a caller writes in `VoyageEMInvokerArgs::input_type`; its
  // default, "query", is the value of `kQuery`.
  static constexpr EnumEntry<E> entries[] = {
      {E::kQuery, "QUERY", "query"},
      {E::kDocument, "DOCUMENT", "document"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::em_invoker::wire::voyage::EmbedMode> {
  using E = morv_inference::em_invoker::wire::voyage::EmbedMode;
  static constexpr std::string_view name = "EmbedMode";
  static constexpr std::string_view description =
      "Defines the embedding modes supported by the Voyage API, based on the model name.";
  // These values name the modes and are neither model name prefixes nor client operations:
  // `kContext` is "context" here, while its models start with "voyage-context" and its operation
  // is "contextualized_embed".
  static constexpr EnumEntry<E> entries[] = {
      {E::kStandard, "STANDARD", "standard"},
      {E::kMultimodal, "MULTIMODAL", "multimodal"},
      {E::kContext, "CONTEXT", "context"},
  };
};
