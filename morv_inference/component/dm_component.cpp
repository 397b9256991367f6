// [BETA] The decision component.
#include "morv_inference/component/dm_component.hpp"

#include "morv_inference/component/em_component.hpp"
#include "morv_inference/request_processor/uses_lm_mixin.hpp"

namespace morv_inference::component {

std::string DMComponent::class_name() const {
  return request_processor::most_derived_class_name(typeid(*this));
}

boost::asio::awaitable<DMOutput> DMComponent::_invoke_dm(
    schema::DMValue state, DMQuestions questions, std::optional<morv_core::Json> hyperparameters,
    std::optional<morv_core::Json> trace_attributes) const {
  auto invoker = dm_invoker;
  co_return co_await invoker->invoke(
      std::move(state), std::move(questions), std::move(hyperparameters),
      with_component_name(trace_attributes, _get_trace_component_name()));
}

}  // namespace morv_inference::component
