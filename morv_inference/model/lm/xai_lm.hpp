// Model names of xAI's language models.
//
//   std::string model_name = XAILM::GROK_4_6;  // for XAILMInvoker
//
// Deprecated members still read as their model name and warn once per
// process (see deprecated.hpp).
#pragma once

#include <chrono>
#include <string_view>

#include "morv_inference/model/deprecated.hpp"

namespace morv_inference::model {

// Offers the xAI model names, with plain C strings for current models and `Deprecated` objects for
// superseded ones. Chat, image and video names share one struct, and nothing in the types tells
// them apart. The module name here is handed to each `bind` and selects the logger for the
// deprecation warnings.
inline constexpr std::string_view kXAILMModule = "morv_inference.model.lm.xai_lm";

struct XAILM {
  static constexpr const char* GROK_4_6 = "grok-4.6";
  static constexpr const char* GROK_4_5 = "grok-4.5";
  static constexpr const char* GROK_4_3 = "grok-4.3";
  static constexpr const char* GROK_BUILD_0_1 = "grok-build-0.1";
  // The member name ends in `_IMAGE` but the value does not: it reads as "grok-imagine-image-pro".
  static inline const Deprecated GROK_IMAGINE_IMAGE_PRO_IMAGE =
      Deprecated::superseded("grok-imagine-image-pro", "grok-imagine-image")
          .bind("XAILM", "GROK_IMAGINE_IMAGE_PRO_IMAGE", kXAILMModule);
  // The value contains "-image", the substring by which `XAILMInvoker` is documented to generate
  // an image instead of chatting.
  static constexpr const char* GROK_IMAGINE_IMAGE = "grok-imagine-image";
  static constexpr const char* GROK_IMAGINE_VIDEO = "grok-imagine-video";
  // The value has a "0309" part that the member name leaves out; in the multi-agent name below it
  // comes last instead.
  static constexpr const char* GROK_4_20_REASONING = "grok-4.20-0309-reasoning";
  static constexpr const char* GROK_4_20_NON_REASONING = "grok-4.20-0309-non-reasoning";
  static constexpr const char* GROK_4_20_MULTI_AGENT = "grok-4.20-multi-agent-0309";
  // The replacement is free text for the warning, here naming two models: "Superseded by grok-4.5
  // / grok-4.6.". It is not itself a usable model name.
  static inline const Deprecated GROK_4_1_FAST_REASONING =
      Deprecated::superseded("grok-4-1-fast-reasoning", "grok-4.5 / grok-4.6")
          .bind("XAILM", "GROK_4_1_FAST_REASONING", kXAILMModule);
  static inline const Deprecated GROK_4_1_FAST_NON_REASONING =
      Deprecated::superseded("grok-4-1-fast-non-reasoning", "grok-4.5 / grok-4.6")
          .bind("XAILM", "GROK_4_1_FAST_NON_REASONING", kXAILMModule);
  static inline const Deprecated GROK_4_FAST_REASONING =
      Deprecated::superseded("grok-4-fast-reasoning", "grok-4.5 / grok-4.6")
          .bind("XAILM", "GROK_4_FAST_REASONING", kXAILMModule);
  static inline const Deprecated GROK_4_FAST_NON_REASONING =
      Deprecated::superseded("grok-4-fast-non-reasoning", "grok-4.5 / grok-4.6")
          .bind("XAILM", "GROK_4_FAST_NON_REASONING", kXAILMModule);
  static inline const Deprecated GROK_4_0709 =
      Deprecated::superseded("grok-4-0709", "grok-4.5 / grok-4.6")
          .bind("XAILM", "GROK_4_0709", kXAILMModule);
};

}  // namespace morv_inference::model
