#include "morv_inference/constants.hpp"

namespace morv_inference {

const morv_core::Regex KEY_EXTRACTOR_REGEX(KEY_EXTRACTOR_PATTERN);

}  // namespace morv_inference
