// Model names of OpenAI's embedding models.
//
//   std::string model_name = OpenAIEM::TEXT_EMBEDDING_3_SMALL;  // for OpenAIEMInvoker
//
// Deprecated members still read as their model name and warn once per
// process (see deprecated.hpp).
#pragma once

#include <chrono>
#include <string_view>

#include "morv_inference/model/deprecated.hpp"

namespace morv_inference::model {

inline constexpr std::string_view kOpenAIEMModule = "morv_inference.model.em.openai_em";

struct OpenAIEM {
  static constexpr const char* TEXT_EMBEDDING_3_SMALL = "text-embedding-3-small";
  static constexpr const char* TEXT_EMBEDDING_3_LARGE = "text-embedding-3-large";
  static inline const Deprecated TEXT_EMBEDDING_ADA_002 =
      Deprecated::superseded("text-embedding-ada-002", "text-embedding-3-small")
          .bind("OpenAIEM", "TEXT_EMBEDDING_ADA_002", kOpenAIEMModule);
};

}  // namespace morv_inference::model
