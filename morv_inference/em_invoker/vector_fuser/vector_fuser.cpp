/*
 * Runs the fixed sequence of a fusion: validate the input, then hand it to the subclass's _fuse,
 * with the coroutine entry delegating to the direct one.
 */
#include "morv_inference/em_invoker/vector_fuser/vector_fuser.hpp"

#include "morv_core/errors.hpp"

namespace morv_inference::em_invoker::vector_fuser {

// Takes the vectors by value so the coroutine frame owns them until it is awaited.
boost::asio::awaitable<schema::Vector> BaseVectorFuser::fuse(
    std::vector<schema::Vector> vectors) const {
  co_return fuse_now(vectors);
}

schema::Vector BaseVectorFuser::fuse_now(const std::vector<schema::Vector>& vectors) const {
  _validate_input(vectors);
  return _fuse(vectors);
}

void BaseVectorFuser::_validate_input(const std::vector<schema::Vector>& vectors) const {
  if (vectors.empty() || vectors.front().empty()) {
    throw morv_core::ValueError("Vectors cannot be empty.");
  }
  // This lets _fuse index without bounds checks; {{1, 2}, {}} fails here.
  const std::size_t dimension = vectors.front().size();
  for (const schema::Vector& vector : vectors) {
    if (vector.size() != dimension) {
      throw morv_core::ValueError("All vectors must have the same dimension.");
    }
  }
}

}  // namespace morv_inference::em_invoker::vector_fuser
