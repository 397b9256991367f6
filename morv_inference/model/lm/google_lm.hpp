// Model names of Google's language models.
//
//   std::string model_name = GoogleLM::GEMINI_3_6_FLASH;  // for GoogleLMInvoker
//
// Deprecated members still read as their model name and warn once per
// process (see deprecated.hpp).
#pragma once

#include <chrono>
#include <string_view>

#include "morv_inference/model/deprecated.hpp"

namespace morv_inference::model {

inline constexpr std::string_view kGoogleLMModule = "morv_inference.model.lm.google_lm";

struct GoogleLM {
  static constexpr const char* GEMINI_3_7_FLASH = "gemini-3.7-flash";
  static constexpr const char* GEMINI_3_6_FLASH = "gemini-3.6-flash";
  static constexpr const char* GEMINI_3_5_FLASH_CYBER = "gemini-3.5-flash-cyber";
  static constexpr const char* GEMINI_3_5_FLASH = "gemini-3.5-flash";
  static constexpr const char* GEMINI_3_5_FLASH_LITE = "gemini-3.5-flash-lite";
  static constexpr const char* GEMINI_3_1_PRO = "gemini-3.1-pro-preview";
  static constexpr const char* GEMINI_3_1_FLASH_IMAGE = "gemini-3.1-flash-image-preview";
  static inline const Deprecated GEMINI_3_1_FLASH_LITE =
      Deprecated::superseded("gemini-3.1-flash-lite-preview", "gemini-3.5-flash-lite")
          .bind("GoogleLM", "GEMINI_3_1_FLASH_LITE", kGoogleLMModule);
  static constexpr const char* GEMINI_3_PRO_IMAGE = "gemini-3-pro-image-preview";
  static inline const Deprecated GEMINI_3_FLASH =
      Deprecated::superseded("gemini-3-flash-preview", "gemini-3.5-flash")
          .bind("GoogleLM", "GEMINI_3_FLASH", kGoogleLMModule);
};

}  // namespace morv_inference::model
