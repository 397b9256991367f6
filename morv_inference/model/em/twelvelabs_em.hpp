// Model names of TwelveLabs's embedding models.
//
//   std::string model_name = TwelveLabsEM::MARENGO_3_0;  // for TwelveLabsEMInvoker
//
// Every member is a plain model-name constant.
#pragma once

namespace morv_inference::model {

struct TwelveLabsEM {
  static constexpr const char* MARENGO_3_0 = "marengo3.0";
};

}  // namespace morv_inference::model
