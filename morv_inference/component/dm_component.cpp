// [BETA] The decision component.
#include "morv_inference/component/dm_component.hpp"

#include "morv_inference/component/em_component.hpp"
#include "morv_inference/dm_invoker/build_dm_invoker.hpp"
#include "morv_inference/request_processor/uses_lm_mixin.hpp"

namespace morv_inference::component {

DMInvokerBuilder default_dm_invoker_builder() {
  return [](const request_processor::ModelIdInput& model_id, const morv_core::Json& credentials,
            const morv_core::Kwargs& config) -> std::shared_ptr<BaseDMInvoker> {
    // `get_if` gives null when the variant holds a `ModelId`, which then takes the call below; a
    // string goes to the text overload unparsed.
    if (const auto* text = std::get_if<std::string>(&model_id)) {
      return dm_invoker::build_dm_invoker(*text, credentials, config);
    }
    return dm_invoker::build_dm_invoker(std::get<schema::ModelId>(model_id), credentials, config);
  };
}

std::string DMComponent::class_name() const {
  // `typeid` on a polymorphic object yields its runtime type, so a subclass such as `Triage` is
  // named without overriding this.
  return request_processor::most_derived_class_name(typeid(*this));
}

boost::asio::awaitable<DMOutput> DMComponent::_invoke_dm(
    schema::DMContent state, DMQuestions questions, std::optional<morv_core::Json> hyperparameters,
    std::optional<morv_core::Json> trace_attributes) const {
  // The coroutine frame keeps its own reference, so the invoker outlives a component destroyed
  // during the await. The component must still exist when the awaitable first runs.
  auto invoker = dm_invoker;
  co_return co_await invoker->invoke(
      std::move(state), std::move(questions), std::move(hyperparameters),
      with_component_name(trace_attributes, _get_trace_component_name()));
}

}  // namespace morv_inference::component
