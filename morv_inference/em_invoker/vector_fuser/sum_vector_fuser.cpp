/*
 * Adds the vectors element by element into a zeroed result sized by the front vector, counting on
 * fuse_now to have checked the lengths.
 */
#include "morv_inference/em_invoker/vector_fuser/sum_vector_fuser.hpp"

namespace morv_inference::em_invoker::vector_fuser {

schema::Vector SumVectorFuser::_fuse(const std::vector<schema::Vector>& vectors) const {
  schema::Vector result(vectors.front().size(), 0.0);
  for (const schema::Vector& vector : vectors) {
    for (std::size_t j = 0; j < result.size(); ++j) {
      result[j] += vector[j];
    }
  }
  return result;
}

}  // namespace morv_inference::em_invoker::vector_fuser
