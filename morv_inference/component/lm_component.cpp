/*
 * Ties language-model invokers to named prompt slots and runs a slot with failover. Construction
 * goes through `initialize`, which stores the slots, then their names, then the primary and
 * fallback invokers; each step reads what the one before it stored. After that both invoker maps
 * hold an entry for every valid slot, and the later lookups with `at` rely on this. `_invoke_lm`
 * checks the slot name, then tries that slot's candidates in order until one answers. The
 * configuration helpers prepare invokers before `initialize` sees them.
 */
#include "morv_inference/component/lm_component.hpp"

#include <exception>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/request_processor/prompt_operations.hpp"
#include "morv_inference/request_processor/uses_lm_mixin.hpp"

namespace morv_inference::component {

using morv_core::Json;
using request_processor::PromptBuildInput;

namespace {

std::string single_quoted(std::string_view text) {
  return morv_core::py_repr_str(text);
}

std::string log_id(const lm_invoker::BaseLMInvoker& invoker) {
  return single_quoted(invoker._model_id().to_log_string());
}

}  // namespace

// The set is already sorted, so the text is the same for the same names. A length of 1 means that
// just the opening bracket is written, so the first name gets no comma: {b, a} gives "['a', 'b']"
// and an empty set gives "[]".
std::string sorted_list_repr(const std::set<std::string>& names) {
  std::string text = "[";
  for (const auto& name : names) {
    text += (text.size() == 1 ? "" : ", ") + single_quoted(name);
  }
  return text + "]";
}

// A field left out keeps its empty default, so `{}` gives a slot without variables or templates. A
// null value is not the same as a missing field: it fails the type check and throws.
LMComponentSlot LMComponentSlot::from_json(const Json& data) {
  if (!data.is_object()) {
    throw morv_core::ValueError("LMComponentSlot expects a mapping, got " +
                                morv_core::py_repr(data));
  }
  LMComponentSlot slot;
  for (const auto& item : data.items()) {
    const std::string& name = item.key();
    const Json& value = item.value();
    if (name == "prompt_vars") {
      if (!value.is_array()) {
        throw morv_core::ValueError("prompt_vars: Input should be a valid set");
      }
      for (const Json& var : value) {
        if (!var.is_string()) {
          throw morv_core::ValueError("prompt_vars: Input should be a valid string");
        }
        // Repeated names collapse here, as the target is a set.
        slot.prompt_vars.insert(var.get<std::string>());
      }
    } else if (name == "default_system_template" || name == "default_user_template") {
      if (!value.is_string()) {
        throw morv_core::ValueError(name + ": Input should be a valid string");
      }
      (name == "default_system_template" ? slot.default_system_template
                                         : slot.default_user_template) = value.get<std::string>();
    } else {
      throw morv_core::ValueError(name + ": Extra inputs are not permitted");
    }
  }
  return slot;
}

// `typeid` on a polymorphic object gives the dynamic type, but inside a base constructor it would
// still give the base. The name is therefore right once the object is fully constructed.
std::string LMComponent::class_name() const {
  return request_processor::most_derived_class_name(typeid(*this));
}

// Must run on a finished object, as `create` and `from_config` do after `make_shared`: it calls
// virtual functions that a derived class overrides, and a base constructor would not reach those
// overrides.
void LMComponent::initialize(LMInvokerInput lm_invoker, FallbackInput fallback_lms) {
  slots_ = _resolve_slots();
  for (const auto& [name, slot_config] : slots_) {
    valid_slots_.insert(name);
  }
  // Both resolvers check names against `valid_slots_`, so the loop above has to come first.
  lm_invokers_slot_ = _resolve_lm_invokers(std::move(lm_invoker));
  fallback_lms_slot_ = _resolve_fallback_lms(std::move(fallback_lms));
  // Validation can attach a prompt builder to an invoker. If a later invoker fails the check, the
  // ones visited before it keep theirs.
  for (const auto& [slot, invoker] : lm_invokers_slot_) {
    _validate_invoker(*invoker, slot);
  }
  for (const auto& [slot, fallbacks] : fallback_lms_slot_) {
    for (const auto& invoker : fallbacks) {
      _validate_invoker(*invoker, slot);
    }
  }
}

std::map<std::string, LMComponentSlot> LMComponent::_resolve_slots() const {
  auto slots = lm_slots();
  // No value means a single-slot class, whose contract comes from the three class-level functions.
  // An empty map is a different case and is rejected below.
  if (!slots) {
    return {{std::string(DEFAULT_SLOT),
             LMComponentSlot{prompt_vars(), default_system_template(), default_user_template()}}};
  }
  if (slots->empty()) {
    throw morv_core::ValueError("'lm_slots' must not be empty.");
  }
  return *slots;
}

std::map<std::string, LMInvokerPtr> LMComponent::_resolve_lm_invokers(
    LMInvokerInput lm_invoker) const {
  std::map<std::string, LMInvokerPtr> invokers;
  if (auto* mapping = std::get_if<std::map<std::string, LMInvokerPtr>>(&lm_invoker)) {
    invokers = std::move(*mapping);
  } else {
    invokers.emplace(std::string(DEFAULT_SLOT), std::get<LMInvokerPtr>(lm_invoker));
  }
  // Names are collected before throwing, so one error lists every unknown slot. With slots "a" and
  // "b", a lone invoker is filed under "default" and reported as unknown. Once the unknown and
  // missing checks have both passed, the map's keys equal `valid_slots_`.
  std::set<std::string> unknown;
  for (const auto& [slot, invoker] : invokers) {
    if (valid_slots_.count(slot) == 0) {
      unknown.insert(slot);
    }
  }
  if (!unknown.empty()) {
    throw morv_core::ValueError("LM invoker contains unknown slots: " + sorted_list_repr(unknown) +
                                ".");
  }
  std::set<std::string> missing;
  for (const auto& slot : valid_slots_) {
    if (invokers.count(slot) == 0) {
      missing.insert(slot);
    }
  }
  if (!missing.empty()) {
    throw morv_core::ValueError(
        "Missing LM invoker for required slots: " + sorted_list_repr(missing) + ".");
  }
  // `_validate_invoker` attaches a slot's templates to the invoker object itself, so one object
  // without a builder cannot serve two slots with different defaults. Identity is the raw pointer,
  // and a failed insert means it was seen before. Invokers that bring their own builder may be
  // shared, since nothing is attached to them.
  std::set<const lm_invoker::BaseLMInvoker*> promptless;
  for (const auto& [slot, invoker] : invokers) {
    if (invoker->prompt().prompt_builder()) {
      continue;
    }
    if (!promptless.insert(invoker.get()).second) {
      throw morv_core::ValueError(
          "The same invoker object cannot be shared across slots that require default prompt "
          "building. Please pass a separate invoker instance per slot.");
    }
  }
  return invokers;
}

std::map<std::string, std::vector<LMInvokerPtr>> LMComponent::_resolve_fallback_lms(
    FallbackInput fallback_lms) const {
  std::map<std::string, std::vector<LMInvokerPtr>> fallbacks;
  // When no fallbacks were given, neither branch matches and the map stays empty until the loop at
  // the end fills it.
  if (auto* mapping =
          std::get_if<std::map<std::string, std::vector<LMInvokerPtr>>>(&fallback_lms)) {
    fallbacks = std::move(*mapping);
  } else if (auto* list = std::get_if<std::vector<LMInvokerPtr>>(&fallback_lms)) {
    fallbacks.emplace(std::string(DEFAULT_SLOT), std::move(*list));
  }
  std::set<std::string> unknown;
  for (const auto& [slot, list] : fallbacks) {
    if (valid_slots_.count(slot) == 0) {
      unknown.insert(slot);
    }
  }
  if (!unknown.empty()) {
    throw morv_core::ValueError(
        "Fallback invoker contains unknown slots: " + sorted_list_repr(unknown) + ".");
  }
  // Gives each slot without fallbacks an empty list and leaves existing lists alone, so that `at`
  // finds an entry for every valid slot.
  for (const auto& slot : valid_slots_) {
    fallbacks.try_emplace(slot);
  }
  return fallbacks;
}

// Attaches the default builder first and checks the variables second, so the defaults go through
// the same check as a caller's own builder. With variables {query, role} and a builder that knows
// just `query`, the error names 'role'. Keys beyond the declared variables are accepted.
void LMComponent::_validate_invoker(lm_invoker::BaseLMInvoker& invoker,
                                    const std::string& slot) const {
  const LMComponentSlot& slot_config = slots_.at(slot);
  if (!invoker.prompt().prompt_builder()) {
    // One non-empty template is enough; the error is for a slot that has neither.
    if (slot_config.default_system_template.empty() && slot_config.default_user_template.empty()) {
      throw morv_core::ValueError(log_id(invoker) + " requires a prompt builder.");
    }
    request_processor::build_prompt(
        invoker, PromptBuildInput{.system_template = slot_config.default_system_template,
                                  .user_template = slot_config.default_user_template});
  }
  const auto& keys = invoker.prompt().prompt_builder()->prompt_key_set();
  std::set<std::string> missing;
  for (const auto& var : slot_config.prompt_vars) {
    if (keys.count(var) == 0) {
      missing.insert(var);
    }
  }
  if (!missing.empty()) {
    throw morv_core::ValueError(log_id(invoker) + " prompt builder missing prompt vars: " +
                                sorted_list_repr(missing) + ".");
  }
}

// The shape of the result follows `lm_slots`, not the number of slots: a class that declares one
// named slot still gets a map.
std::variant<LMInvokerPtr, std::map<std::string, LMInvokerPtr>> LMComponent::lm_invoker() const {
  if (!lm_slots()) {
    return lm_invokers_slot_.at(std::string(DEFAULT_SLOT));
  }
  return lm_invokers_slot_;
}

std::variant<std::vector<LMInvokerPtr>, std::map<std::string, std::vector<LMInvokerPtr>>>
LMComponent::fallback_lms() const {
  if (!lm_slots()) {
    return fallback_lms_slot_.at(std::string(DEFAULT_SLOT));
  }
  return fallback_lms_slot_;
}

// The invocation is taken by value, so it lives in the coroutine frame and survives each
// suspension.
boost::asio::awaitable<schema::LMOutput> LMComponent::_invoke_lm(LMInvocation invocation) const {
  if (valid_slots_.count(invocation.slot) == 0) {
    throw morv_core::ValueError("Unknown slot " + single_quoted(invocation.slot) +
                                ". Known slots are: " + sorted_list_repr(valid_slots_) + ".");
  }
  const std::optional<Json>& given = invocation.options.trace_attributes;
  // Attributes that are absent or not an object are replaced by an empty object. The component
  // name is written last and wins over a caller's value under the same key.
  Json attributes = given && given->is_object() ? *given : Json::object();
  attributes[std::string(observability::SpanAttribute::COMPONENT_NAME)] =
      _get_trace_component_name();
  // Copies the shared pointers, primary first, which keeps every candidate alive across the awaits
  // below.
  std::vector<LMInvokerPtr> candidates = {lm_invokers_slot_.at(invocation.slot)};
  const auto& fallbacks = fallback_lms_slot_.at(invocation.slot);
  candidates.insert(candidates.end(), fallbacks.begin(), fallbacks.end());
  std::exception_ptr last_failure;
  for (const auto& candidate : candidates) {
    std::exception_ptr failure;
    // Built before the try block.
    request_processor::PromptInvocation call;
    // Copied afresh for each candidate, because the call is moved away below and the next
    // candidate needs the same input.
    call.prompt_kwargs = invocation.prompt_kwargs;
    call.history = invocation.history;
    call.extra_contents = invocation.extra_contents;
    call.options = invocation.options;
    call.options.trace_attributes = attributes;
    try {
      // Success leaves the loop at once. An exception of a type not caught below also leaves it,
      // so the remaining fallbacks are not tried.
      co_return co_await request_processor::invoke_prompt(candidate, std::move(call));
    } catch (const exceptions::BaseInvokerError&) {
      failure = std::current_exception();
    } catch (const morv_core::TimeoutError&) {
      failure = std::current_exception();
    }
    const std::string kind = morv_core::exception_type_name(failure);
    logger().warning("Invoker " + log_id(*candidate) + " failed for slot " +
                     single_quoted(invocation.slot) + " with " + kind +
                     ". Falling back to next invoker.");
    last_failure = failure;
  }
  // Not null here: the list holds at least the primary, and each pass that neither returns nor
  // throws stores its failure. With a primary and two fallbacks all failing, the caller sees the
  // third error.
  std::rethrow_exception(last_failure);
}

// Failure is reported by a warning and an empty result instead of an exception. The warning says
// "None" when there is no output, when the record is null or when reading it throws; a JSON array
// such as [1] is printed as it is.
std::optional<Json> LMComponent::_parse_structured_output(const schema::LMOutput& lm_output) const {
  std::string printed = "None";
  try {
    auto structured = lm_output.structured_output();
    if (structured) {
      if (const auto* mapping = std::get_if<Json>(&*structured)) {
        if (mapping->is_object()) {
          return *mapping;
        }
        printed = morv_core::py_repr(*mapping);
      } else if (const auto* record = std::get_if<std::shared_ptr<schema::Record>>(&*structured)) {
        if (*record) {
          return (*record)->to_json();
        }
      } else {
        printed = schema::output_data_repr(*structured);
      }
    }
  } catch (const std::exception&) {
  }
  logger().warning("Failed to parse structured output: " + printed);
  return std::nullopt;
}

LMInvokerPtr LMComponent::build_configured_invoker(
    const request_processor::ModelIdInput& model_id, const Json& credentials,
    const morv_core::Kwargs& config, const std::optional<std::string>& system_template,
    const std::optional<std::string>& user_template,
    const std::optional<morv_core::Kwargs>& prompt_builder_kwargs,
    const std::string& class_system_template, const std::string& class_user_template) {
  auto invoker = std::visit(
      [&](const auto& id) { return lm_invoker::build_lm_invoker(id, credentials, config); },
      model_id);
  // Empty builder options count as not given, so they raise no error when there is no template.
  bool has_options = prompt_builder_kwargs && !prompt_builder_kwargs->empty();
  // Tests presence, not content, so an empty string counts as a template. When neither is given
  // the invoker leaves here without a builder from this step, and `initialize` later applies the
  // slot's defaults.
  if (system_template || user_template) {
    request_processor::build_prompt(
        *invoker,
        PromptBuildInput{
            .system_template = system_template.value_or(class_system_template),
            .user_template = user_template.value_or(class_user_template),
            .prompt_builder_kwargs = has_options ? *prompt_builder_kwargs : morv_core::Kwargs{}});
  } else if (has_options) {
    throw morv_core::ValueError(log_id(*invoker) +
                                ": Either system_template or user_template must be provided when "
                                "prompt_builder_kwargs is provided.");
  }
  return invoker;
}

// The processor is a temporary used for the conversion; the cascade is returned by value and
// outlives it.
request_processor::LMInvokerCascade LMComponent::cascade_of(
    std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder, LMInvokerPtr lm_invoker,
    std::vector<std::shared_ptr<request_processor::LMRequestProcessor>> fallback_lmrp) {
  request_processor::FallbackLMRequestProcessor processor(
      std::move(prompt_builder), std::move(lm_invoker), std::move(fallback_lmrp));
  return processor.to_lm_invoker_cascade();
}

void LMComponent::warn_deprecated(std::string_view function) {
  // Created on the first call and shared by later ones; initialization of a local static is
  // thread-safe.
  static const morv_core::Logger logger =
      morv_core::LoggerManager().get_logger("morv_inference.component.lm_component");
  logger.warning(std::string(function) + " is deprecated and will be removed in v0.8.");
}

}  // namespace morv_inference::component
