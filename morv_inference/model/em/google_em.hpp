// Model names of Google's embedding models.
//
//   std::string model_name = GoogleEM::GEMINI_EMBEDDING_001;  // for GoogleEMInvoker
//
// Deprecated members still read as their model name and warn once per
// process (see deprecated.hpp).
#pragma once

#include <chrono>
#include <string_view>

#include "morv_inference/model/deprecated.hpp"

namespace morv_inference::model {

inline constexpr std::string_view kGoogleEMModule = "morv_inference.model.em.google_em";

struct GoogleEM {
  static constexpr const char* GEMINI_EMBEDDING_001 = "gemini-embedding-001";
  static inline const Deprecated GEMINI_EMBEDDING_2 =
      Deprecated::superseded("gemini-embedding-2-preview", "gemini-embedding-001")
          .bind("GoogleEM", "GEMINI_EMBEDDING_2", kGoogleEMModule);
  static inline const Deprecated GEMINI_EMBEDDING_2_PREVIEW =
      Deprecated::superseded("gemini-embedding-2-preview", "gemini-embedding-001")
          .bind("GoogleEM", "GEMINI_EMBEDDING_2_PREVIEW", kGoogleEMModule);
  static inline const Deprecated TEXT_EMBEDDING_005 =
      Deprecated::superseded("text-embedding-005", "gemini-embedding-001")
          .bind("GoogleEM", "TEXT_EMBEDDING_005", kGoogleEMModule);
  static inline const Deprecated TEXT_MULTILINGUAL_EMBEDDING_002 =
      Deprecated::superseded("text-multilingual-embedding-002", "gemini-embedding-001")
          .bind("GoogleEM", "TEXT_MULTILINGUAL_EMBEDDING_002", kGoogleEMModule);
};

}  // namespace morv_inference::model
