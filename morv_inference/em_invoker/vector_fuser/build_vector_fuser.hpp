// Builds a vector fuser from its type and its named options.
//
//   auto mean = build_vector_fuser("average");
//   auto weighted = build_vector_fuser(VectorFuserType::kAverage,
//                                      Kwargs{{"weights", Json::array({0.7, 0.3})}});
//   auto sum = build_vector_fuser("sum");
//
// The type is a `VectorFuserType` member or its value ("average", "sum");
// both find the same row of `VECTOR_FUSER_TYPE_MAP`.
//
// Throws: ValueError "Invalid vector fuser type: 'mean'. Valid options:
// {<VectorFuserType.AVERAGE: 'average'>, <VectorFuserType.SUM: 'sum'>}" for an
// unknown type; TypeError for an option the fuser does not take ("weights" is
// the average fuser's only one) or a weight list that is not numbers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/kwargs.hpp"
#include "morv_core/static_table.hpp"
#include "morv_inference/em_invoker/vector_fuser/vector_fuser.hpp"
#include "morv_inference/schema/enums.hpp"

namespace morv_inference::em_invoker::vector_fuser {

using VectorFuserFactory =
    std::function<std::shared_ptr<BaseVectorFuser>(const morv_core::Kwargs& options)>;

// Fuser type to factory, in this order: average, sum.
extern const morv_core::StaticTable<
    std::vector<std::pair<schema::VectorFuserType, VectorFuserFactory>>>
    VECTOR_FUSER_TYPE_MAP;

using VectorFuserTypeArg = std::variant<schema::VectorFuserType, std::string>;

std::shared_ptr<BaseVectorFuser> build_vector_fuser(const VectorFuserTypeArg& type_,
                                                    const morv_core::Kwargs& options = {});

}  // namespace morv_inference::em_invoker::vector_fuser
