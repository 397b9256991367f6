/*
 * Computes the element-wise mean of the input vectors, plain or weighted. It reads the front
 * vector's length and indexes the others by it, so it relies on the checks that fuse_now runs
 * beforehand. Without weights the sums are divided by the vector count. With weights, the list is
 * checked before the weighted sums are divided by the weight total.
 */
#include "morv_inference/em_invoker/vector_fuser/average_vector_fuser.hpp"

#include <string>

#include "morv_core/errors.hpp"
#include "morv_core/zero_division_error.hpp"

namespace morv_inference::em_invoker::vector_fuser {

schema::Vector AverageVectorFuser::_fuse(const std::vector<schema::Vector>& vectors) const {
  const std::size_t dimension = vectors.front().size();
  schema::Vector result(dimension, 0.0);
  if (!weights) {
    for (const schema::Vector& vector : vectors) {
      for (std::size_t j = 0; j < dimension; ++j) {
        result[j] += vector[j];
      }
    }
    const auto count = static_cast<double>(vectors.size());
    for (double& value : result) {
      value /= count;
    }
    return result;
  }
  if (weights->empty()) {
    throw morv_core::ValueError("Weights cannot be empty.");
  }
  if (weights->size() != vectors.size()) {
    throw morv_core::ValueError("Number of weights (" + std::to_string(weights->size()) +
                                ") must match number of vectors (" +
                                std::to_string(vectors.size()) + ").");
  }
  double weight_sum = 0.0;
  for (double weight : *weights) {
    weight_sum += weight;
  }
  // Weights {1, -1} are refused here although neither is zero, because double division would not
  // throw by itself.
  if (weight_sum == 0.0) {
    throw morv_core::ZeroDivisionError("float division by zero");
  }
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const double weight = (*weights)[i];
    for (std::size_t j = 0; j < dimension; ++j) {
      result[j] += weight * vectors[i][j];
    }
  }
  // Weights {1, 3} over {2, 4} and {6, 8} give sums {20, 28}, divided by 4 to {5, 7}.
  for (double& value : result) {
    value /= weight_sum;
  }
  return result;
}

}  // namespace morv_inference::em_invoker::vector_fuser
