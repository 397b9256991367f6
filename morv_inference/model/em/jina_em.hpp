// Model names of Jina's embedding models.
//
//   std::string model_name = JinaEM::JINA_EMBEDDINGS_V5_TEXT_SMALL;  // for JinaEMInvoker
//
// Deprecated members still read as their model name and warn once per
// process (see deprecated.hpp).
#pragma once

#include <chrono>
#include <string_view>

#include "morv_inference/model/deprecated.hpp"

namespace morv_inference::model {

// Offers the Jina embedding model names as two kinds of constant: plain C strings for current
// models and `Deprecated` objects for superseded ones. A plain member is a compile-time value with
// no side effect, while a `Deprecated` one is built at program start and logs when converted to
// `std::string`. The module name here is passed to each `bind` and selects the logger for those
// warnings.
inline constexpr std::string_view kJinaEMModule = "morv_inference.model.em.jina_em";

struct JinaEM {
  static constexpr const char* JINA_EMBEDDINGS_V5_TEXT_SMALL = "jina-embeddings-v5-text-small";
  static constexpr const char* JINA_EMBEDDINGS_V5_TEXT_NANO = "jina-embeddings-v5-text-nano";
  static constexpr const char* JINA_EMBEDDINGS_V5_OMNI_SMALL = "jina-embeddings-v5-omni-small";
  static constexpr const char* JINA_EMBEDDINGS_V5_OMNI_NANO = "jina-embeddings-v5-omni-nano";
  static constexpr const char* JINA_EMBEDDINGS_V4 = "jina-embeddings-v4";
  // The two factory arguments are the name still returned and the name suggested in the warning;
  // reading this member yields "jina-embeddings-v3", not its replacement.
  static inline const Deprecated JINA_EMBEDDINGS_V3 =
      Deprecated::superseded("jina-embeddings-v3", "jina-embeddings-v5-text-small")
          .bind("JinaEM", "JINA_EMBEDDINGS_V3", kJinaEMModule);
  static inline const Deprecated JINA_EMBEDDINGS_V2_BASE_EN =
      Deprecated::superseded("jina-embeddings-v2-base-en", "jina-embeddings-v5-text-small")
          .bind("JinaEM", "JINA_EMBEDDINGS_V2_BASE_EN", kJinaEMModule);
  static inline const Deprecated JINA_EMBEDDINGS_V2_BASE_CODE =
      Deprecated::superseded("jina-embeddings-v2-base-code", "jina-embeddings-v5-text-small")
          .bind("JinaEM", "JINA_EMBEDDINGS_V2_BASE_CODE", kJinaEMModule);
  static constexpr const char* JINA_CLIP_V2 = "jina-clip-v2";
  // The `bind` text must match the member's own name, because it is both what the warning shows
  // and the warn-once key; a name reused from another member would silence one of the two.
  static inline const Deprecated JINA_CLIP_V1 =
      Deprecated::superseded("jina-clip-v1", "jina-clip-v2")
          .bind("JinaEM", "JINA_CLIP_V1", kJinaEMModule);
  static constexpr const char* JINA_CODE_EMBEDDINGS_1_5B = "jina-code-embeddings-1.5b";
  static constexpr const char* JINA_CODE_EMBEDDINGS_0_5B = "jina-code-embeddings-0.5b";
  static constexpr const char* JINA_COLBERT_V2 = "jina-colbert-v2";
  static inline const Deprecated JINA_COLBERT_V1_EN =
      Deprecated::superseded("jina-colbert-v1-en", "jina-colbert-v2")
          .bind("JinaEM", "JINA_COLBERT_V1_EN", kJinaEMModule);
};

}  // namespace morv_inference::model
