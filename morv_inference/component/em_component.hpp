// The base of pipeline components around one embedding model.
//
//   class Ranker : public EMComponent {
//    public:
//     using EMComponent::EMComponent;
//   };
//
//   auto ranker = EMComponent::from_config<Ranker>(builder, "openai/text-embedding-3-small");
//   const std::vector<EMContent> texts{"a", "b"};
//   EMResult vectors = co_await ranker->_invoke_em(texts);
//
// Every invocation carries the component's class name under
// "morv.component.name" in a copy of the caller's trace attributes.
// Nothing is validated or caught; `_calculate_similarities` returns cosine
// similarities (none for no candidates).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/component.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/component/em_invoker.hpp"

namespace morv_inference::component {

class EMComponent : public morv_core::Component {
 public:
  explicit EMComponent(std::shared_ptr<BaseEMInvoker> em_invoker)
      : em_invoker(std::move(em_invoker)) {}

  // T's constructor takes the invoker first, then `args`.
  template <class T = EMComponent, class... Args>
  static std::shared_ptr<T> from_config(const EMInvokerBuilder& build_em_invoker,
                                        const request_processor::ModelIdInput& model_id,
                                        const morv_core::Json& credentials = nullptr,
                                        const morv_core::Kwargs& config = {}, Args&&... args) {
    return std::make_shared<T>(build_em_invoker(model_id, credentials, config),
                               std::forward<Args>(args)...);
  }

  std::string class_name() const override;

  boost::asio::awaitable<EMResult> _invoke_em(
      EMInput content, std::optional<morv_core::Json> hyperparameters = std::nullopt,
      std::optional<morv_core::Json> trace_attributes = std::nullopt) const;
  std::vector<double> _calculate_similarities(
      const schema::Vector& reference_vector,
      const std::vector<schema::Vector>& candidate_vectors) const;
  virtual std::string _get_trace_component_name() const { return class_name(); }

  const std::shared_ptr<BaseEMInvoker> em_invoker;
};

// A copy of `trace_attributes` (or a new mapping) with `component_name`
// under "morv.component.name".
morv_core::Json with_component_name(const std::optional<morv_core::Json>& trace_attributes,
                                    const std::string& component_name);

}  // namespace morv_inference::component
