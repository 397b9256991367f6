/*
 * Sets up the name and logger a transformer carries, and gives the pure virtual `transform` a body
 * that only throws.
 */
#include "morv_inference/input_transformer/input_transformer.hpp"

namespace morv_inference::input_transformer {

BaseInputTransformer::BaseInputTransformer(std::string_view class_name)
    : class_name_(class_name), logger_(morv_core::LoggerManager().get_logger(class_name)) {}

std::vector<schema::Message> BaseInputTransformer::transform(std::vector<schema::Message>) {
  throw morv_core::NotImplementedError("");
}

}  // namespace morv_inference::input_transformer
