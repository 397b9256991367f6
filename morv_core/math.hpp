// Vector similarity.
//
// `cosine(reference, candidates)` gives the cosine similarity of `reference`
// with each candidate, in the candidates' order. A zero vector has similarity
// 0.0 with everything. ValueError when `candidates` is empty or a candidate's
// length differs from the reference's.
#pragma once

#include <vector>

namespace morv_core {

std::vector<double> cosine(const std::vector<double>& reference,
                           const std::vector<std::vector<double>>& candidates);

}  // namespace morv_core
