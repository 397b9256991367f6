// Model names of Cohere's embedding models.
//
//   std::string model_name = CohereEM::EMBED_V4_0;  // for CohereEMInvoker
//
// Every member is a plain model-name constant.
#pragma once

namespace morv_inference::model {

struct CohereEM {
  static constexpr const char* EMBED_V4_0 = "embed-v4.0";
  static constexpr const char* EMBED_ENGLISH_V3_0 = "embed-english-v3.0";
  static constexpr const char* EMBED_ENGLISH_LIGHT_V3_0 = "embed-english-light-v3.0";
  static constexpr const char* EMBED_MULTILINGUAL_V3_0 = "embed-multilingual-v3.0";
  static constexpr const char* EMBED_MULTILINGUAL_LIGHT_V3_0 = "embed-multilingual-light-v3.0";
};

}  // namespace morv_inference::model
