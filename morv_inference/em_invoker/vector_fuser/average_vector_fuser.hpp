// Fuses embeddings by their element-wise mean, weighted when weights are given.
//
//   AverageVectorFuser plain;
//   std::vector<Vector> vectors = {{1, 2}, {3, 4}};
//   co_await plain.fuse(vectors);                             // {2.0, 3.0}
//   AverageVectorFuser weighted(std::vector<double>{0.7, 0.3});
//   std::vector<Vector> pair = {a, b};
//   co_await weighted.fuse(pair);                             // 0.7 a + 0.3 b
//
// The weighted mean is normalised by the sum of the weights (2 and 2 give the
// plain mean); negative weights enter both sums as they are.
//
// Throws, when fusing: ValueError "Number of weights (<w>) must match number of
// vectors (<v>)." for a non-empty weight list of the wrong length, ValueError
// "Weights cannot be empty." for an empty one, and ZeroDivisionError "float
// division by zero" when the weights sum to zero, so no infinity or
// not-a-number is ever made of a degenerate weighting.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "morv_inference/em_invoker/vector_fuser/vector_fuser.hpp"

namespace morv_inference::em_invoker::vector_fuser {

class AverageVectorFuser : public BaseVectorFuser {
 public:
  explicit AverageVectorFuser(std::optional<std::vector<double>> weights = std::nullopt)
      : weights(std::move(weights)) {}

  std::string class_name() const override { return "AverageVectorFuser"; }

  const std::optional<std::vector<double>> weights;

 protected:
  schema::Vector _fuse(const std::vector<schema::Vector>& vectors) const override;
};

}  // namespace morv_inference::em_invoker::vector_fuser
