/*
 * Gives a component access to a request processor that carries the component's class name, and
 * reads single values out of model output. The setter stores the processor as given; the getter
 * makes a named copy on first read and keeps it until the next assignment. Parsing takes an
 * LMOutput or plain JSON, narrows it to a mapping or record and looks up one key. Where the
 * expected data is absent, the helpers log a warning and return the caller's fallback value.
 */
#include "morv_inference/request_processor/uses_lm_mixin.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_inference::request_processor {

using morv_core::Json;

namespace {

// Spells JSON types the way Python prints its classes, for the warning about unusable output.
std::string json_type_form(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "<class 'NoneType'>";
    case Json::value_t::boolean:
      return "<class 'bool'>";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "<class 'int'>";
    case Json::value_t::number_float:
      return "<class 'float'>";
    case Json::value_t::string:
      return "<class 'str'>";
    case Json::value_t::array:
      return "<class 'list'>";
    default:
      return "<class 'dict'>";
  }
}

}  // namespace

std::string most_derived_class_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns malloc'ed memory, so the owner releases it with std::free, not delete.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // The scope is searched only before the first '<', so that "::" inside template arguments is
  // ignored: "app::Box<ns::Item>" gives "Box<ns::Item>". Without a '<' the position is npos and
  // rfind covers the whole name.
  std::size_t template_start = name.find('<');
  std::size_t scope = name.rfind("::", template_start);
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

const std::shared_ptr<LMRequestProcessor>& UsesLM::lm_request_processor() const {
  if (!assigned_) {
    throw morv_core::AttributeError("'" + _get_trace_component_name() +
                                    "' object has no attribute '_lm_request_processor'");
  }
  // Binding waits for the first read because typeid(*this) inside a base constructor would name
  // the base, not the finished class. The returned reference is to bound_, which a later
  // assignment resets, so copy the pointer to keep it longer.
  if (!bound_) {
    bound_ = assigned_->with_trace_component_name(_get_trace_component_name());
  }
  return bound_;
}

void UsesLM::set_lm_request_processor(const std::shared_ptr<LMRequestProcessor>& processor) {
  assigned_ = processor;
  // Drops the copy made from the earlier processor; otherwise the getter would go on returning it.
  // Assigning null makes the next read throw AttributeError, as if nothing had been set.
  bound_.reset();
}

std::string UsesLM::_get_trace_component_name() const {
  return most_derived_class_name(typeid(*this));
}

const morv_core::Logger& UsesLM::_logger() const {
  static const morv_core::Logger logger =
      morv_core::LoggerManager().get_logger("morv_inference.request_processor.uses_lm_mixin");
  return logger;
}

std::shared_ptr<lm_invoker::BaseLMInvoker> UsesLM::build_structured_invoker(
    const ModelIdInput& model_id, schema::ResponseSchema response_schema) {
  morv_core::Kwargs config;
  config.set_object("response_schema", std::move(response_schema));
  // The generic lambda passes on the string or ModelId with its own type, so overload resolution
  // picks the matching builder.
  return std::visit(
      [&](const auto& id) { return lm_invoker::build_lm_invoker(id, nullptr, config); }, model_id);
}

Json UsesLM::_parse_structured_output(const std::variant<schema::LMOutput, Json>& lm_output,
                                      const std::string& target_key,
                                      const Json& fallback_output) const {
  if (const auto* output = std::get_if<schema::LMOutput>(&lm_output)) {
    return _extract_from_lm_output(*output, target_key, fallback_output);
  }
  const Json& data = std::get<Json>(lm_output);
  if (data.is_object()) {
    return _extract_from_dict(data, target_key, fallback_output);
  }
  // Reached by JSON that is no object: the list [1] is reported as "<class 'list'>" and the
  // fallback returned.
  _logger().warning("Invalid LM output type: " + json_type_form(data) + ". Defaulting to " +
                    morv_core::py_repr(fallback_output) + ".");
  return fallback_output;
}

Json UsesLM::_extract_from_dict(const Json& data, const std::string& target_key,
                                const Json& fallback_output) const {
  // Presence decides, not the value: a key holding null returns null, not the fallback. The
  // is_object test matters for structured output, which may be a non-empty list.
  if (data.is_object() && data.contains(target_key)) {
    return data[target_key];
  }
  _logger().warning("Missing key " + morv_core::py_repr_str(target_key) +
                    " in LM output. Defaulting to " + morv_core::py_repr(fallback_output) + ".");
  return fallback_output;
}

Json UsesLM::_extract_from_lm_output(const schema::LMOutput& lm_output,
                                     const std::string& target_key,
                                     const Json& fallback_output) const {
  // Kept in a local because mapping and record point into it.
  auto structured = lm_output.structured_output();
  const Json* mapping = structured ? std::get_if<Json>(&*structured) : nullptr;
  const auto* record =
      structured ? std::get_if<std::shared_ptr<schema::Record>>(&*structured) : nullptr;
  // A null or empty JSON value and a null record pointer count as no output at all. So {} is
  // reported as missing structured output, while {"a": 1} searched for "b" is reported as a
  // missing key.
  bool empty = !structured || (mapping != nullptr && (mapping->is_null() || mapping->empty())) ||
               (record != nullptr && !*record);
  if (empty) {
    _logger().warning("Missing structured output in LM output. Defaulting to " +
                      morv_core::py_repr(fallback_output) + ".");
    return fallback_output;
  }
  if (mapping != nullptr) {
    return _extract_from_dict(*mapping, target_key, fallback_output);
  }
  if (record != nullptr) {
    // Records are searched through their JSON form, so target_key has to match the name to_json
    // writes. A record without it falls through to the warning below.
    Json fields = (*record)->to_json();
    if (fields.is_object() && fields.contains(target_key)) {
      return fields[target_key];
    }
  }
  _logger().warning("Missing attribute " + morv_core::py_repr_str(target_key) +
                    " in structured output. Defaulting to " + morv_core::py_repr(fallback_output) +
                    ".");
  return fallback_output;
}

}  // namespace morv_inference::request_processor
