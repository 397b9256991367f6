// Rejects an output that lacks required output item types.
//
//   ValidationOutputTransformer check({"text", "structured"}, ValidationOutputMode::kAny);
//   check.transform(output);   // the same output, or MissingOutputItemError
//
// Mode all: every required type must be present, else "Missing required LM
// output item types: <missing, sorted>.". Mode any: one of them, else "At
// least one of these LM output item types must be present: <all, sorted>.".
// Types compare as exact strings. Construction throws ValueError
// "output_types must be a non-empty set of strings." for an empty set, and the
// enumeration's ValueError for a mode other than "all" or "any". Stream events
// pass unchanged.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "morv_inference/output_transformer/identity_output_transformer.hpp"
#include "morv_inference/schema/enums.hpp"

namespace morv_inference::output_transformer {

class ValidationOutputTransformer : public IdentityOutputTransformer {
 public:
  explicit ValidationOutputTransformer(
      std::set<std::string> output_types,
      schema::ValidationOutputMode mode = schema::ValidationOutputMode::kAll);
  ValidationOutputTransformer(std::set<std::string> output_types, std::string_view mode);

  schema::LMOutput& transform(schema::LMOutput& output) override;

  const std::set<std::string>& output_types() const noexcept { return output_types_; }
  schema::ValidationOutputMode mode() const noexcept { return mode_; }

 private:
  std::set<std::string> output_types_;
  schema::ValidationOutputMode mode_;
};

}  // namespace morv_inference::output_transformer
