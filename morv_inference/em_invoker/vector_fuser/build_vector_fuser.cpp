/*
 * Turns a fuser type and its named options into a ready fuser. The type, given as an enum member
 * or as text, is reduced to one enum value and looked up in a small table of factories. The chosen
 * factory checks the option names before it constructs its fuser, and a type that matches no row
 * ends in an error listing the table's keys.
 */
#include "morv_inference/em_invoker/vector_fuser/build_vector_fuser.hpp"

#include <optional>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/em_invoker/vector_fuser/average_vector_fuser.hpp"
#include "morv_inference/em_invoker/vector_fuser/sum_vector_fuser.hpp"

namespace morv_inference::em_invoker::vector_fuser {

namespace {

using morv_core::Json;
using schema::VectorFuserType;

// Accepts a C++ vector of doubles or a JSON array. A null gives nullopt, the plain mean, while an
// empty array gives an engaged empty list, which AverageVectorFuser::_fuse rejects. JSON [1, 2]
// becomes {1.0, 2.0}; one non-number rejects the whole list.
std::optional<std::vector<double>> weights_option(const morv_core::Kwargs& options) {
  if (const auto* typed = options.get_object<std::vector<double>>("weights")) {
    return *typed;
  }
  const Json& value = options.json("weights");
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_array()) {
    throw morv_core::TypeError("weights must be a list of numbers");
  }
  std::vector<double> weights;
  weights.reserve(value.size());
  for (const Json& weight : value) {
    if (!weight.is_number()) {
      throw morv_core::TypeError("weights must be a list of numbers");
    }
    weights.push_back(weight.get<double>());
  }
  return weights;
}

std::shared_ptr<BaseVectorFuser> make_average(const morv_core::Kwargs& options) {
  morv_core::from_kwargs(options, "AverageVectorFuser", {"weights"});
  return std::make_shared<AverageVectorFuser>(options.contains("weights") ? weights_option(options)
                                                                          : std::nullopt);
}

std::shared_ptr<BaseVectorFuser> make_sum(const morv_core::Kwargs& options) {
  morv_core::from_kwargs(options, "SumVectorFuser", {});
  return std::make_shared<SumVectorFuser>();
}

std::string type_repr(const VectorFuserTypeArg& type_) {
  if (const auto* member = std::get_if<VectorFuserType>(&type_)) {
    return morv_core::py_repr(*member);
  }
  return morv_core::py_repr_str(std::get<std::string>(type_));
}

using FuserTable = std::vector<std::pair<VectorFuserType, VectorFuserFactory>>;

// The row order is also the order in which build_vector_fuser lists the valid options.
const FuserTable& build_fuser_table() {
  static const FuserTable table = {{VectorFuserType::kAverage, &make_average},
                                   {VectorFuserType::kSum, &make_sum}};
  return table;
}

}  // namespace

// Constant initialization stores just the builder's address here, so this object does not depend
// on the start-up order of other globals; the rows are built on the first call of
// build_fuser_table.
constinit const morv_core::StaticTable<FuserTable> VECTOR_FUSER_TYPE_MAP{&build_fuser_table};

std::shared_ptr<BaseVectorFuser> build_vector_fuser(const VectorFuserTypeArg& type_,
                                                    const morv_core::Kwargs& options) {
  std::optional<VectorFuserType> wanted;
  if (const auto* member = std::get_if<VectorFuserType>(&type_)) {
    wanted = *member;
  } else {
    wanted = morv_core::try_parse_enum<VectorFuserType>(std::get<std::string>(type_));
  }
  // An empty wanted matches no row, so it falls through to the error below.
  for (const auto& [key, factory] : *VECTOR_FUSER_TYPE_MAP) {
    if (wanted && key == *wanted) {
      return factory(options);
    }
  }
  std::string valid;
  for (const auto& [key, factory] : *VECTOR_FUSER_TYPE_MAP) {
    valid += (valid.empty() ? "" : ", ") + morv_core::py_repr(key);
  }
  throw morv_core::ValueError("Invalid vector fuser type: " + type_repr(type_) +
                              ". Valid options: {" + valid + "}");
}

}  // namespace morv_inference::em_invoker::vector_fuser
