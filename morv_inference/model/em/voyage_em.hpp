// Model names of Voyage's embedding models.
//
//   std::string model_name = VoyageEM::VOYAGE_4_LITE;  // for VoyageEMInvoker
//
// Deprecated members still read as their model name and warn once per
// process (see deprecated.hpp).
#pragma once

#include <chrono>
#include <string_view>

#include "morv_inference/model/deprecated.hpp"

namespace morv_inference::model {

inline constexpr std::string_view kVoyageEMModule = "morv_inference.model.em.voyage_em";

struct VoyageEM {
  static constexpr const char* VOYAGE_4_LARGE = "voyage-4-large";
  static constexpr const char* VOYAGE_4 = "voyage-4";
  static constexpr const char* VOYAGE_4_LITE = "voyage-4-lite";
  static constexpr const char* VOYAGE_4_NANO = "voyage-4-nano";
  static constexpr const char* VOYAGE_CONTEXT_4 = "voyage-context-4";
  static constexpr const char* VOYAGE_MULTIMODAL_3_5 = "voyage-multimodal-3.5";
  static constexpr const char* VOYAGE_CODE_4 = "voyage-code-4";
  static constexpr const char* VOYAGE_CODE_3 = "voyage-code-3";
  static inline const Deprecated VOYAGE_CONTEXT_3 =
      Deprecated::superseded("voyage-context-3", "voyage-context-4")
          .bind("VoyageEM", "VOYAGE_CONTEXT_3", kVoyageEMModule);
  static inline const Deprecated VOYAGE_CODE_2 =
      Deprecated::superseded("voyage-code-2", "voyage-code-3")
          .bind("VoyageEM", "VOYAGE_CODE_2", kVoyageEMModule);
  static constexpr const char* VOYAGE_FINANCE_2 = "voyage-finance-2";
  static constexpr const char* VOYAGE_LAW_2 = "voyage-law-2";
};

}  // namespace morv_inference::model
