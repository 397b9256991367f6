/*
 * Checks that a finished output holds the required item types and returns it unchanged, or throws.
 * It overrides `transform` as a whole because the verdict depends on all items together, not on
 * one at a time. In a chain it judges what the transformers before it made, so its position
 * matters.
 */
#include "morv_inference/output_transformer/validation_output_transformer.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/exceptions/exceptions.hpp"

namespace morv_inference::output_transformer {
namespace {

std::string join(const std::set<std::string>& values) {
  // std::set orders by byte value, which for UTF-8 is code-point order.
  std::string out;
  for (const std::string& value : values) {
    out += out.empty() ? "" : ", ";
    out += value;
  }
  return out;
}

// Runs while the member is initialised, so no transformer exists with an empty set. Such a set
// would pass every output in `kAll` mode and fail every output otherwise.
std::set<std::string> checked_output_types(std::set<std::string> output_types) {
  if (output_types.empty()) {
    throw morv_core::ValueError("output_types must be a non-empty set of strings.");
  }
  return output_types;
}

}  // namespace

ValidationOutputTransformer::ValidationOutputTransformer(std::set<std::string> output_types,
                                                         schema::ValidationOutputMode mode)
    : IdentityOutputTransformer("ValidationOutputTransformer", std::nullopt),
      output_types_(checked_output_types(std::move(output_types))),
      mode_(mode) {}

// Takes the mode as text; a text that names no mode throws, and no object is made.
ValidationOutputTransformer::ValidationOutputTransformer(std::set<std::string> output_types,
                                                         std::string_view mode)
    : IdentityOutputTransformer("ValidationOutputTransformer", std::nullopt),
      output_types_(checked_output_types(std::move(output_types))),
      mode_(morv_core::parse_enum<schema::ValidationOutputMode>(mode)) {}

schema::LMOutput& ValidationOutputTransformer::transform(schema::LMOutput& output) {
  // A set, because only presence counts: two items of one type are the same as one.
  std::set<std::string> present;
  for (const schema::LMOutputItem& item : output.outputs) {
    present.insert(item.type);
  }
  if (mode_ == schema::ValidationOutputMode::kAll) {
    // Collects all absent types before throwing, so one error names them all. With "a" and "b"
    // required and only "a" present, the message lists "b".
    std::set<std::string> missing;
    for (const std::string& type : output_types_) {
      if (!present.contains(type)) {
        missing.insert(type);
      }
    }
    if (!missing.empty()) {
      throw exceptions::MissingOutputItemError(
          {.message = "Missing required LM output item types: " + join(missing) + "."});
    }
    return output;
  }
  // One match is enough, and an output without items always ends in the error below.
  for (const std::string& type : output_types_) {
    if (present.contains(type)) {
      return output;
    }
  }
  throw exceptions::MissingOutputItemError(
      {.message = "At least one of these LM output item types must be present: " +
                  join(output_types_) + "."});
}

}  // namespace morv_inference::output_transformer
