/*
 * Computes the cosine similarity of one reference vector with each candidate, taking the reference
 * norm once and each candidate's dot product and norm in a single pass.
 */
#include "morv_core/math.hpp"

#include <cmath>
#include <string>

#include "morv_core/errors.hpp"

namespace morv_core {

std::vector<double> cosine(const std::vector<double>& reference,
                           const std::vector<std::vector<double>>& candidates) {
  if (candidates.empty()) {
    throw ValueError("cosine() needs at least one vector to compare with");
  }
  double reference_norm = 0;
  for (const double x : reference) {
    reference_norm += x * x;
  }
  reference_norm = std::sqrt(reference_norm);

  std::vector<double> similarities;
  similarities.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    // Checked before the loop, which indexes both vectors by the candidate's length; a mismatch
    // discards the results gathered so far.
    if (candidate.size() != reference.size()) {
      throw ValueError("cosine() vectors differ in length: " + std::to_string(reference.size()) +
                       " and " + std::to_string(candidate.size()));
    }
    double dot = 0;
    double norm = 0;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
      dot += reference[i] * candidate[i];
      norm += candidate[i] * candidate[i];
    }
    norm = std::sqrt(norm);
    // For {3, 4} and {4, 3} this is 24 / (5 * 5) = 0.96. The zero test avoids dividing 0 by 0.
    similarities.push_back(reference_norm == 0 || norm == 0 ? 0.0 : dot / (reference_norm * norm));
  }
  return similarities;
}

}  // namespace morv_core
