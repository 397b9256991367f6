/*
 * Turns a bag of keyword arguments, whose values may be typed C++ objects or JSON, into the
 * options struct an invoker is constructed from. `from_kwargs` reads the arguments one by one
 * through small readers that try the typed forms first and fall back to JSON, and hand a value of
 * neither form to `wrong_kind`. Those readers rely on `wrong_kind` not returning, since no return
 * statement follows it. An absent name leaves its option as the struct initialises it, and a name
 * outside the known list is ignored here, so rejecting unknown names is left to the caller, who
 * can use `names()` for it.
 */
#include "morv_inference/lm_invoker/lm_invoker_options.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/invoker_arguments.hpp"
#include "morv_inference/schema/content_policy/content_policy.hpp"

namespace morv_inference::lm_invoker {

using morv_core::Json;
using morv_core::Kwargs;

using morv_inference::internal::arg_kwarg;
using morv_inference::internal::typed_kwarg;
using morv_inference::internal::wrong_kind;

namespace {

// Three forms are accepted in order: a ready `ResponseSchema`, a record class, then JSON. JSON
// null means no schema; any other JSON is wrapped without a look at its shape, so a number gets
// through here and has to be caught by the schema validation.
std::optional<schema::ResponseSchema> response_schema_kwarg(const Kwargs& kwargs) {
  if (auto schema = typed_kwarg<schema::ResponseSchema>(kwargs, "response_schema")) {
    return schema;
  }
  if (auto record =
          typed_kwarg<std::shared_ptr<const schema::RecordClass>>(kwargs, "response_schema")) {
    return schema::ResponseSchema(*record);
  }
  if (kwargs.is_json("response_schema")) {
    const Json& value = kwargs.json("response_schema");
    return value.is_null() ? std::nullopt : std::optional<schema::ResponseSchema>(value);
  }
  wrong_kind(kwargs, "response_schema", "a response schema");
}

// A null never counts as an empty list here: it is not an array and ends in `wrong_kind`, which is
// why `from_kwargs` filters null out before calling.
std::vector<schema::LMTool> tools_kwarg(const Kwargs& kwargs) {
  if (auto tools = typed_kwarg<std::vector<schema::LMTool>>(kwargs, "tools")) {
    return *tools;
  }
  if (auto tools = typed_kwarg<std::vector<morv_core::Tool>>(kwargs, "tools")) {
    return {tools->begin(), tools->end()};
  }
  if (!kwargs.is_json("tools") || !kwargs.json("tools").is_array()) {
    wrong_kind(kwargs, "tools", "a list of tools");
  }
  std::vector<schema::LMTool> tools;
  for (const Json& item : kwargs.json("tools")) {
    // A string entry becomes a tool from that string and any other entry a tool from its JSON, in
    // list order: `["a", {"b": 1}]` gives two tools, the first by string and the second by
    // mapping.
    tools.push_back(item.is_string() ? schema::LMTool(item.get<std::string>())
                                     : schema::LMTool(item));
  }
  return tools;
}

// A transformer entry written in JSON: its type name or a flat mapping.
template <class Arg>
Arg transformer_arg(const Json& value, std::string_view name) {
  if (value.is_string()) {
    return Arg(value.get<std::string>());
  }
  if (value.is_object()) {
    return Arg(Kwargs::from_json(value));
  }
  wrong_kind(value, name, "a transformer name or mapping");
}

// The converter passed on reads a JSON value by the same rules as one entry of the plural list, so
// a name and a flat mapping work in both places.
template <class Arg, class Record>
std::optional<Arg> transformer_kwarg(const Kwargs& kwargs, std::string_view name) {
  return arg_kwarg<Arg, Record>(
      kwargs, name, [name](const Json& value) { return transformer_arg<Arg>(value, name); });
}

template <class Arg>
std::optional<std::vector<Arg>> transformer_list_kwarg(const Kwargs& kwargs,
                                                       std::string_view name) {
  if (auto args = typed_kwarg<std::vector<Arg>>(kwargs, name)) {
    return args;
  }
  if (!kwargs.is_json(name)) {
    wrong_kind(kwargs, name, "a list of transformers");
  }
  const Json& value = kwargs.json(name);
  // Null and an empty array differ: null gives no list at all, while `[]` gives a list that is
  // present with zero entries.
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_array()) {
    wrong_kind(kwargs, name, "a list of transformers");
  }
  std::vector<Arg> args;
  for (const Json& item : value) {
    // An entry must be a string or an object, so a null inside the list is an error even though a
    // null in place of the list is not. The error carries the argument's name, not the entry's
    // index.
    args.push_back(transformer_arg<Arg>(item, name));
  }
  return args;
}

}  // namespace

// Keep this list in step with `from_kwargs`: a name added to only one of them is either read but
// not announced, or announced but silently dropped.
const std::vector<std::string_view>& LMInvokerOptions::names() {
  // The vector is allocated once and never freed, so the returned reference stays valid even while
  // other static objects are being destroyed at exit.
  static const auto* names = new std::vector<std::string_view>{"default_hyperparameters",
                                                               "tools",
                                                               "response_schema",
                                                               "output_analytics",
                                                               "retry_config",
                                                               "input_transformers",
                                                               "output_transformers",
                                                               "input_transformer",
                                                               "output_transformer",
                                                               "thinking",
                                                               "client_config",
                                                               "content_policy"};
  return *names;
}

LMInvokerOptions LMInvokerOptions::from_kwargs(const Kwargs& kwargs) {
  LMInvokerOptions options;
  // Read without a `contains` test, unlike the arguments below, so this helper is also called when
  // the name is absent.
  options.default_hyperparameters =
      morv_inference::internal::mapping_or_none_kwarg(kwargs, "default_hyperparameters");
  if (kwargs.contains("tools") && !(kwargs.is_json("tools") && kwargs.json("tools").is_null())) {
    options.tools = tools_kwarg(kwargs);
  }
  if (kwargs.contains("response_schema")) {
    options.response_schema = response_schema_kwarg(kwargs);
  }
  if (kwargs.contains("output_analytics")) {
    // True and false are both stored, whereas null leaves the option unset.
    const Json& value = kwargs.json("output_analytics");
    if (value.is_boolean()) {
      options.output_analytics = value.get<bool>();
    } else if (!value.is_null()) {
      wrong_kind(kwargs, "output_analytics", "a boolean");
    }
  }
  if (kwargs.contains("retry_config")) {
    options.retry_config =
        arg_kwarg<RetryConfigArg, morv_core::RetryConfig>(kwargs, "retry_config");
  }
  if (kwargs.contains("input_transformers")) {
    options.input_transformers =
        transformer_list_kwarg<InputTransformerArg>(kwargs, "input_transformers");
  }
  if (kwargs.contains("output_transformers")) {
    options.output_transformers =
        transformer_list_kwarg<OutputTransformerArg>(kwargs, "output_transformers");
  }
  if (kwargs.contains("input_transformer")) {
    options.input_transformer =
        transformer_kwarg<InputTransformerArg, input_transformer::InputTransformerConfig>(
            kwargs, "input_transformer");
  }
  if (kwargs.contains("output_transformer")) {
    options.output_transformer =
        transformer_kwarg<OutputTransformerArg, output_transformer::OutputTransformerConfig>(
            kwargs, "output_transformer");
  }
  if (kwargs.contains("thinking")) {
    if (auto config = typed_kwarg<schema::ThinkingConfig>(kwargs, "thinking")) {
      options.thinking = *config;
    } else if (kwargs.is_json("thinking")) {
      const Json& value = kwargs.json("thinking");
      // A boolean must be picked out first so that it is held as a `bool` and not as JSON. Other
      // JSON, null included, is passed on unchecked, to be judged when the thinking configuration
      // is normalized.
      options.thinking = value.is_boolean() ? ThinkingArg(value.get<bool>()) : ThinkingArg(value);
    } else {
      wrong_kind(kwargs, "thinking", "a thinking configuration");
    }
  }
  if (kwargs.contains("client_config")) {
    options.client_config = arg_kwarg<ClientConfigArg, std::shared_ptr<const schema::ClientConfig>>(
        kwargs, "client_config");
  }
  if (kwargs.contains("content_policy")) {
    options.content_policy =
        arg_kwarg<ContentPolicyArg, std::shared_ptr<const schema::content_policy::ContentPolicy>>(
            kwargs, "content_policy");
  }
  return options;
}

}  // namespace morv_inference::lm_invoker
