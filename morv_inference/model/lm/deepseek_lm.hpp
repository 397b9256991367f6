// Model names of DeepSeek's language models.
//
//   std::string model_name = DeepSeekLM::DEEPSEEK_V4_FLASH;  // for DeepSeekLMInvoker
//
// Every member is a plain model-name constant.
#pragma once

namespace morv_inference::model {

struct DeepSeekLM {
  static constexpr const char* DEEPSEEK_V4_FLASH = "deepseek-v4-flash";
  static constexpr const char* DEEPSEEK_V4_PRO = "deepseek-v4-pro";
};

}  // namespace morv_inference::model
