// The base of the vector fusers: several embeddings of one dimension in, one
// embedding of that dimension out.
//
//   SumVectorFuser fuser;
//   std::vector<Vector> vectors = {{1.0, 2.0}, {3.0, 4.0}};
//   Vector fused = co_await fuser.fuse(vectors);               // {4.0, 6.0}
//
// `fuse` checks its input first: ValueError "Vectors cannot be empty." for no
// vectors or an empty first one, ValueError "All vectors must have the same
// dimension." when a later vector's length differs. Elements are doubles
// (see `schema::Vector`), so no element can fail a numeric check; not-a-number
// values pass through the arithmetic unchanged. A fuser keeps no state
// between calls and serves concurrent fusions without locking.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::em_invoker::vector_fuser {

class BaseVectorFuser {
 public:
  virtual ~BaseVectorFuser() = default;

  // Validates, then fuses. Errors surface when the awaitable is awaited.
  boost::asio::awaitable<schema::Vector> fuse(std::vector<schema::Vector> vectors) const;
  // The same work without a coroutine frame, for callers that fuse in place.
  schema::Vector fuse_now(const std::vector<schema::Vector>& vectors) const;

  virtual std::string class_name() const = 0;

 protected:
  // The fusion of vectors that passed `_validate_input`.
  virtual schema::Vector _fuse(const std::vector<schema::Vector>& vectors) const = 0;
  virtual void _validate_input(const std::vector<schema::Vector>& vectors) const;
};

}  // namespace morv_inference::em_invoker::vector_fuser
