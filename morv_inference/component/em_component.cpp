/*
 * Forwards embedding calls to the held invoker, tagging the trace attributes with the component's
 * name, and scores candidate vectors by cosine similarity. The tagging helper is shared with the
 * decision component.
 */
#include "morv_inference/component/em_component.hpp"

#include "morv_core/math.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/request_processor/uses_lm_mixin.hpp"

namespace morv_inference::component {

using morv_core::Json;

Json with_component_name(const std::optional<Json>& trace_attributes,
                         const std::string& component_name) {
  // Anything but a JSON object, such as null or an array, is replaced by an empty object.
  // Otherwise the caller's entries are kept, except that an existing component name is
  // overwritten.
  Json attributes =
      trace_attributes && trace_attributes->is_object() ? *trace_attributes : Json::object();
  attributes[std::string(observability::SpanAttribute::COMPONENT_NAME)] = component_name;
  return attributes;
}

std::string EMComponent::class_name() const {
  return request_processor::most_derived_class_name(typeid(*this));
}

boost::asio::awaitable<EMResult> EMComponent::_invoke_em(
    EMInput content, std::optional<Json> hyperparameters,
    std::optional<Json> trace_attributes) const {
  // This local reference keeps the invoker alive while the call is suspended.
  auto invoker = em_invoker;
  co_return co_await invoker->invoke(
      std::move(content), std::move(hyperparameters),
      with_component_name(trace_attributes, _get_trace_component_name()));
}

std::vector<double> EMComponent::_calculate_similarities(
    const schema::Vector& reference_vector,
    const std::vector<schema::Vector>& candidate_vectors) const {
  // No candidates means an empty result, without calling `cosine`.
  if (candidate_vectors.empty()) {
    return {};
  }
  return morv_core::cosine(reference_vector, candidate_vectors);
}

}  // namespace morv_inference::component
