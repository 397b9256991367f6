// The base of pipeline components that use language models.
//
//   class Answerer : public LMComponent {
//    public:
//     std::set<std::string> prompt_vars() const override { return {"query"}; }
//     std::string default_user_template() const override { return "{query}"; }
//   };
//
//   auto component = LMComponent::create<Answerer>(invoker, std::vector{backup});
//   LMInvocation invocation{.prompt_kwargs = {{"query", "Hi"}}};
//   LMOutput out = co_await component->_invoke_lm(std::move(invocation));
//
// A class declares the prompt contract of its slots: a single implicit slot
// "default" through `prompt_vars` and the two default templates, or named
// slots through `lm_slots`. Construction (`create`) checks the invokers
// against the slots, attaches the slot's default prompt builder to every
// invoker that has none (changing the caller's invoker for every holder),
// and checks each builder's keys against the slot's variables. `_invoke_lm`
// runs a slot: the primary invoker, then each fallback after a library error
// (`BaseInvokerError`) or a timeout, with one warning per failure; the last
// error is rethrown when every invoker failed.
//
// Errors: ValueError with the fixed texts of construction and of an unknown
// slot; the invokers' and prompt builders' errors unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/component.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/lm_invoker/invoke_options.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/prompt_builder/prompt_builder.hpp"
#include "morv_inference/request_processor/build_lm_request_processor.hpp"
#include "morv_inference/request_processor/lm_request_processor.hpp"

namespace morv_inference::component {

inline constexpr std::string_view DEFAULT_SLOT = "default";

using LMInvokerPtr = std::shared_ptr<lm_invoker::BaseLMInvoker>;

// The prompt contract of one named slot.
struct LMComponentSlot {
  std::set<std::string> prompt_vars;
  std::string default_system_template;
  std::string default_user_template;

  // Reads the three fields from a JSON object; ValueError for another field
  // or a value of the wrong type.
  static LMComponentSlot from_json(const morv_core::Json& data);
};

// One invoker, or one per slot.
using LMInvokerInput = std::variant<LMInvokerPtr, std::map<std::string, LMInvokerPtr>>;
// None, fallbacks of slot "default", or fallbacks per slot.
using FallbackInput = std::variant<std::monostate, std::vector<LMInvokerPtr>,
                                   std::map<std::string, std::vector<LMInvokerPtr>>>;

struct LMInvocation {
  // The prompt variables: a JSON object.
  morv_core::Json prompt_kwargs = morv_core::Json::object();
  std::optional<std::vector<schema::Message>> history = {};
  std::optional<std::vector<schema::MessageContent>> extra_contents = {};
  std::string slot = std::string(DEFAULT_SLOT);
  // The invoker call's own options (streaming, tools, tracing); the
  // component adds its name to the trace attributes.
  lm_invoker::InvokeOptions options = {};
};

class LMComponent : public morv_core::Component {
 public:
  template <class T = LMComponent, class... Args>
  static std::shared_ptr<T> create(LMInvokerInput lm_invoker, FallbackInput fallback_lms = {},
                                   Args&&... args) {
    auto component = std::make_shared<T>(std::forward<Args>(args)...);
    static_cast<LMComponent&>(*component)
        .initialize(std::move(lm_invoker), std::move(fallback_lms));
    return component;
  }

  // Builds the invoker from `model_id`; a template given (even empty)
  // attaches a prompt builder, the other template coming from the class
  // defaults. ValueError "'<model>': Either system_template or user_template
  // must be provided when prompt_builder_kwargs is provided." for options
  // without a template.
  template <class T = LMComponent, class... Args>
  static std::shared_ptr<T> from_config(
      const request_processor::ModelIdInput& model_id, const morv_core::Json& credentials = nullptr,
      const morv_core::Kwargs& config = {},
      std::optional<std::string> system_template = std::nullopt,
      std::optional<std::string> user_template = std::nullopt,
      std::optional<morv_core::Kwargs> prompt_builder_kwargs = std::nullopt,
      FallbackInput fallback_lms = {}, Args&&... args) {
    auto component = std::make_shared<T>(std::forward<Args>(args)...);
    LMComponent& base = *component;
    auto invoker = build_configured_invoker(
        model_id, credentials, config, system_template, user_template, prompt_builder_kwargs,
        base.default_system_template(), base.default_user_template());
    base.initialize(LMInvokerInput(std::move(invoker)), std::move(fallback_lms));
    return component;
  }

  // Deprecated: the pairing of a prompt builder with an invoker (and fallback
  // processors), turned into invokers carrying their builders.
  template <class T = LMComponent, class... Args>
  static std::shared_ptr<T> from_lm_components(
      std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder, LMInvokerPtr lm_invoker,
      std::vector<std::shared_ptr<request_processor::LMRequestProcessor>> fallback_lmrp = {},
      Args&&... args) {
    warn_deprecated("from_lm_components");
    auto cascade =
        cascade_of(std::move(prompt_builder), std::move(lm_invoker), std::move(fallback_lmrp));
    return create<T>(cascade.lm_invoker, cascade.fallback_lms, std::forward<Args>(args)...);
  }

  template <class T = LMComponent, class... Args>
  static std::shared_ptr<T> from_lm_request_processor(
      const std::shared_ptr<request_processor::LMRequestProcessor>& lm_request_processor,
      std::vector<std::shared_ptr<request_processor::LMRequestProcessor>> fallback_lmrp = {},
      Args&&... args) {
    warn_deprecated("from_lm_request_processor");
    auto cascade = cascade_of(lm_request_processor->prompt_builder(),
                              lm_request_processor->lm_invoker(), std::move(fallback_lmrp));
    return create<T>(cascade.lm_invoker, cascade.fallback_lms, std::forward<Args>(args)...);
  }

  // The class-level prompt contract; a class overrides what it declares.
  virtual std::set<std::string> prompt_vars() const { return {}; }
  virtual std::string default_system_template() const { return ""; }
  virtual std::string default_user_template() const { return ""; }
  virtual std::optional<std::map<std::string, LMComponentSlot>> lm_slots() const {
    return std::nullopt;
  }

  // The primary invoker of slot "default" (single-slot classes) or the
  // primary of every slot (classes with `lm_slots`).
  std::variant<LMInvokerPtr, std::map<std::string, LMInvokerPtr>> lm_invoker() const;
  std::variant<std::vector<LMInvokerPtr>, std::map<std::string, std::vector<LMInvokerPtr>>>
  fallback_lms() const;

  std::string class_name() const override;

  boost::asio::awaitable<schema::LMOutput> _invoke_lm(LMInvocation invocation) const;
  virtual std::string _get_trace_component_name() const { return class_name(); }
  // The first structured output as a mapping, or none with a warning.
  std::optional<morv_core::Json> _parse_structured_output(const schema::LMOutput& lm_output) const;

 protected:
  void initialize(LMInvokerInput lm_invoker, FallbackInput fallback_lms);

  std::map<std::string, LMComponentSlot> _resolve_slots() const;
  std::map<std::string, LMInvokerPtr> _resolve_lm_invokers(LMInvokerInput lm_invoker) const;
  std::map<std::string, std::vector<LMInvokerPtr>> _resolve_fallback_lms(
      FallbackInput fallback_lms) const;
  void _validate_invoker(lm_invoker::BaseLMInvoker& invoker,
                         const std::string& slot = std::string(DEFAULT_SLOT)) const;

 private:
  static LMInvokerPtr build_configured_invoker(
      const request_processor::ModelIdInput& model_id, const morv_core::Json& credentials,
      const morv_core::Kwargs& config, const std::optional<std::string>& system_template,
      const std::optional<std::string>& user_template,
      const std::optional<morv_core::Kwargs>& prompt_builder_kwargs,
      const std::string& class_system_template, const std::string& class_user_template);
  static request_processor::LMInvokerCascade cascade_of(
      std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder, LMInvokerPtr lm_invoker,
      std::vector<std::shared_ptr<request_processor::LMRequestProcessor>> fallback_lmrp);
  static void warn_deprecated(std::string_view function);

  std::map<std::string, LMComponentSlot> slots_;
  std::set<std::string> valid_slots_;
  std::map<std::string, LMInvokerPtr> lm_invokers_slot_;
  std::map<std::string, std::vector<LMInvokerPtr>> fallback_lms_slot_;
};

// "['a', 'b']": sorted names as the errors print them.
std::string sorted_list_repr(const std::set<std::string>& names);

}  // namespace morv_inference::component
