// Model names of SEA-LION's language models.
//
//   std::string model_name = SeaLionLM::QWEN_SEA_LION_V4_5_27B_IT;  // for SeaLionLMInvoker
//
// Every member is a plain model-name constant.
#pragma once

namespace morv_inference::model {

struct SeaLionLM {
  static constexpr const char* QWEN_SEA_LION_V4_5_27B_IT = "aisingapore/Qwen-SEA-LION-v4.5-27B-IT";
  static constexpr const char* GEMMA_SEA_LION_V4_5_E2B_IT =
      "aisingapore/Gemma-SEA-LION-v4.5-E2B-IT";
  static constexpr const char* GEMMA_SEA_LION_V4_27B_IT = "aisingapore/Gemma-SEA-LION-v4-27B-IT";
  static constexpr const char* LLAMA_SEA_LION_V3_5_70B_R = "aisingapore/Llama-SEA-LION-v3.5-70B-R";
  static constexpr const char* LLAMA_SEA_LION_V3_70B_IT = "aisingapore/Llama-SEA-LION-v3-70B-IT";
  static constexpr const char* QWEN_SEA_LION_V4_32B_IT = "aisingapore/Qwen-SEA-LION-v4-32B-IT";
};

}  // namespace morv_inference::model
