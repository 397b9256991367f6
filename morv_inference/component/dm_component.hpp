// [BETA] The base of pipeline components around one decision model.
//
//   class Triage : public DMComponent {
//    public:
//     using DMComponent::DMComponent;
//   };
//
//   auto triage = DMComponent::from_config<Triage>("zududore/jev-latest");
//   DMOutput answers = co_await triage->_invoke_dm(state, questions);
//
// Every invocation carries the component's class name under
// "morv.component.name" in a copy of the caller's trace attributes. Nothing
// is validated or caught: the invoker's errors (an empty question mapping
// included) reach the caller unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "morv_core/component.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/component/dm_invoker.hpp"

namespace morv_inference::component {

class DMComponent : public morv_core::Component {
 public:
  explicit DMComponent(std::shared_ptr<BaseDMInvoker> dm_invoker)
      : dm_invoker(std::move(dm_invoker)) {}

  // Builds the invoker with `build_dm_invoker`.
  template <class T = DMComponent>
  static std::shared_ptr<T> from_config(const request_processor::ModelIdInput& model_id,
                                        const morv_core::Json& credentials = nullptr,
                                        const morv_core::Kwargs& config = {}) {
    return from_config<T>(default_dm_invoker_builder(), model_id, credentials, config);
  }

  template <class T = DMComponent, class... Args>
  static std::shared_ptr<T> from_config(const DMInvokerBuilder& build_dm_invoker,
                                        const request_processor::ModelIdInput& model_id,
                                        const morv_core::Json& credentials = nullptr,
                                        const morv_core::Kwargs& config = {}, Args&&... args) {
    return std::make_shared<T>(build_dm_invoker(model_id, credentials, config),
                               std::forward<Args>(args)...);
  }

  std::string class_name() const override;

  boost::asio::awaitable<DMOutput> _invoke_dm(
      schema::DMContent state, DMQuestions questions,
      std::optional<morv_core::Json> hyperparameters = std::nullopt,
      std::optional<morv_core::Json> trace_attributes = std::nullopt) const;
  virtual std::string _get_trace_component_name() const { return class_name(); }

  const std::shared_ptr<BaseDMInvoker> dm_invoker;
};

}  // namespace morv_inference::component
