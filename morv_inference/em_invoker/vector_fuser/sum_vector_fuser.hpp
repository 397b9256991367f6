// Fuses embeddings by their element-wise sum.
//
//   SumVectorFuser fuser;
//   std::vector<Vector> vectors = {{1, 2}, {3, 4}};
//   Vector fused = co_await fuser.fuse(vectors);       // {4, 6}
#pragma once

#include <string>
#include <vector>

#include "morv_inference/em_invoker/vector_fuser/vector_fuser.hpp"

namespace morv_inference::em_invoker::vector_fuser {

class SumVectorFuser : public BaseVectorFuser {
 public:
  std::string class_name() const override { return "SumVectorFuser"; }

 protected:
  schema::Vector _fuse(const std::vector<schema::Vector>& vectors) const override;
};

}  // namespace morv_inference::em_invoker::vector_fuser
