/*
 * Makes the error texts for transformer configuration entries; none depends on the enumeration
 * type, so the header's templates share one copy of each.
 */
#include "morv_inference/internal/transformer_config.hpp"

namespace morv_inference::internal {

void throw_missing_type_key(std::string_view kind) {
  throw morv_core::ValueError("Missing the 'type' key in the " + std::string(kind) +
                              " transformer configuration.");
}

void throw_not_a_member(std::string_view shown, std::string_view enum_name) {
  throw morv_core::ValueError(std::string(shown) + " is not a valid " + std::string(enum_name));
}

std::string invalid_type_message(std::string_view kind, std::string_view shown,
                                 const std::vector<std::string>& option_reprs) {
  std::string options;
  // The separator precedes each option but the first: the reprs A and B grow from "A" to "A, B".
  // An empty list gives "{}".
  for (const auto& option : option_reprs) {
    options += options.empty() ? "" : ", ";
    options += option;
  }
  return "Invalid " + std::string(kind) + " transformer type: " + std::string(shown) +
         ". Valid options: {" + options + "}";
}

}  // namespace morv_inference::internal
