/*
 * Turns a system and a user template, with optional chat history between them, into a list of
 * messages. Creation goes through a factory that stores the inputs, then initializes: it settles
 * the defaults, picks a formatting strategy and caches the keys both templates need. Each format
 * call checks the supplied values against those cached keys, then renders. Formatting is const and
 * leaves the builder's templates, defaults and key set as they were.
 */
#include "morv_inference/prompt_builder/prompt_builder.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/prompt_builder/format_strategy/string_format_strategy.hpp"

namespace morv_inference::prompt_builder {

using morv_core::Json;

namespace {

// Uses each message's own repr inside list brackets, to show the whole rejected history in an
// error.
std::string history_repr(const std::vector<schema::Message>& history) {
  std::string text = "[";
  for (std::size_t i = 0; i < history.size(); ++i) {
    text += (i == 0 ? "" : ", ") + history[i].repr();
  }
  return text + "]";
}

}  // namespace

PromptBuilderOptions PromptBuilderOptions::from_kwargs(const morv_core::Kwargs& kwargs) {
  morv_core::from_kwargs(kwargs, "PromptBuilder",
                         {"key_defaults", "history_formatter", "use_jinja", "jinja_env"});
  PromptBuilderOptions options;
  if (auto value = kwargs.get_json("key_defaults")) {
    options.key_defaults = *value;
  }
  // A ready formatter object is tried before JSON. A JSON null counts as not given and leaves the
  // option at its default, as it does for use_jinja below.
  if (const auto* formatter = kwargs.get_object<schema::HistoryFormatter>("history_formatter")) {
    options.history_formatter = *formatter;
  } else if (auto value = kwargs.get_json("history_formatter"); value && !value->is_null()) {
    options.history_formatter = *value;
  }
  if (auto value = kwargs.get_json("use_jinja"); value && !value->is_null()) {
    // Only a real boolean is accepted; 0, 1 or "true" raise TypeError.
    if (!value->is_boolean()) {
      throw morv_core::TypeError("use_jinja must be a boolean, got " + morv_core::py_repr(*value));
    }
    options.use_jinja = value->get<bool>();
  }
  if (const auto* env =
          kwargs.get_object<std::shared_ptr<platform::jinja::Environment>>("jinja_env")) {
    options.jinja_env = *env;
  } else if (const auto* env_sandboxed =
                 kwargs.get_object<std::shared_ptr<platform::jinja::SandboxedEnvironment>>(
                     "jinja_env")) {
    // Converted to the base pointer, the only environment pointer the option's variant can hold.
    // The strategy later casts it back to confirm that it is sandboxed.
    options.jinja_env = std::shared_ptr<platform::jinja::Environment>(*env_sandboxed);
  } else if (const auto* kind = kwargs.get_object<schema::JinjaEnvType>("jinja_env")) {
    options.jinja_env = *kind;
  } else if (auto value = kwargs.get_json("jinja_env")) {
    // A JSON null is stored here, unlike for the options above. The Jinja strategy then rejects
    // it, while with use_jinja false it is never looked at.
    options.jinja_env = *value;
  }
  return options;
}

std::shared_ptr<PromptBuilder> PromptBuilder::create(std::string system_template,
                                                     std::string user_template,
                                                     PromptBuilderOptions options) {
  std::shared_ptr<PromptBuilder> builder(
      new PromptBuilder(std::move(system_template), std::move(user_template), std::move(options)));
  // The constructor only stores its arguments; checks and setup happen here. If this throws, the
  // shared pointer frees the half-built object and the caller receives no builder.
  builder->initialize();
  return builder;
}

std::shared_ptr<PromptBuilder> PromptBuilder::create(std::string system_template,
                                                     std::string user_template, Json key_defaults) {
  PromptBuilderOptions options;
  options.key_defaults = std::move(key_defaults);
  return create(std::move(system_template), std::move(user_template), std::move(options));
}

PromptBuilder::PromptBuilder(std::string system_template, std::string user_template,
                             PromptBuilderOptions options)
    : system_template_(std::move(system_template)),
      user_template_(std::move(user_template)),
      options_(std::move(options)) {}

// The order matters: the strategy is built from the normalized defaults, and the keys can be
// extracted only once the strategy exists.
void PromptBuilder::initialize() {
  logger_ = morv_core::LoggerManager().get_logger(class_name());
  if (system_template_.empty() && user_template_.empty()) {
    throw morv_core::ValueError(
        "At least one of `system_template` or `user_template` must be provided.");
  }
  const Json& defaults = options_.key_defaults;
  key_defaults_ = defaults.is_object() && !defaults.empty() ? defaults : Json::object();
  // When the option holds neither a mapping nor a formatter, history_formatter_ keeps its default
  // value.
  if (const auto* mapping = std::get_if<Json>(&options_.history_formatter)) {
    history_formatter_ = schema::HistoryFormatter::from_json(*mapping);
  } else if (const auto* formatter =
                 std::get_if<schema::HistoryFormatter>(&options_.history_formatter)) {
    history_formatter_ = *formatter;
  }
  if (options_.use_jinja) {
    // The environment option is read only on this branch; the plain string strategy ignores it.
    strategy_ = std::make_unique<JinjaFormatStrategy>(options_.jinja_env, key_defaults_);
  } else {
    strategy_ = std::make_unique<StringFormatStrategy>(key_defaults_);
  }
  // Takes the union of both templates' keys, so one set of values must cover both. A Jinja
  // template that does not parse therefore fails at creation, not at the first format call.
  for (const auto* text : {&system_template_, &user_template_}) {
    auto keys = strategy_->extract_keys(*text);
    prompt_key_set_.insert(keys.begin(), keys.end());
  }
}

std::vector<schema::Message> PromptBuilder::format(
    const Json& prompt_values, const std::optional<std::vector<schema::Message>>& history,
    const std::optional<std::vector<schema::MessageContent>>& extra_contents) const {
  Json values = prompt_values.is_object() ? prompt_values : Json::object();
  // Validates before any rendering, so a missing key is reported with all the other missing ones
  // instead of failing inside a template.
  _validate_kwargs(prompt_key_set_, values);
  std::vector<schema::Message> messages;
  if (!system_template_.empty()) {
    // Extra contents are not passed here; they go only to the user message below.
    messages.push_back(schema::Message::system(strategy_->format(system_template_, values)));
  }
  // Absent and empty history are treated alike: neither is validated and neither adds messages.
  if (history && !history->empty()) {
    _validate_history(*history);
    for (auto& message : history_formatter_.format_history(*history)) {
      messages.push_back(std::move(message));
    }
  }
  if (!user_template_.empty()) {
    messages.push_back(schema::Message::user(strategy_->format(
        user_template_, values, extra_contents.value_or(std::vector<schema::MessageContent>{}))));
  }
  return messages;
}

// Missing keys are an error, surplus ones only a warning. With template keys {query, role}, a
// value for query and defaults for role and tone, nothing is missing and the log says "Ignoring
// extra keys: {'tone'}".
void PromptBuilder::_validate_kwargs(const std::set<std::string>& prompt_key_set,
                                     const Json& prompt_values) const {
  std::set<std::string> available;
  // Defaults count as available, so they satisfy a required key, but an unused default is also
  // reported as extra.
  for (const auto* mapping : {&prompt_values, &key_defaults_}) {
    if (mapping->is_object()) {
      for (const auto& item : mapping->items()) {
        available.insert(item.key());
      }
    }
  }
  std::set<std::string> missing;
  for (const auto& key : prompt_key_set) {
    if (available.count(key) == 0) {
      missing.insert(key);
    }
  }
  if (!missing.empty()) {
    throw morv_core::ValueError("Missing required keys: " + key_set_repr(missing));
  }
  std::set<std::string> extra;
  for (const auto& key : available) {
    if (prompt_key_set.count(key) == 0) {
      extra.insert(key);
    }
  }
  if (!extra.empty()) {
    logger_->warning("Ignoring extra keys: " + key_set_repr(extra));
  }
}

void PromptBuilder::_validate_history(const std::vector<schema::Message>& history) const {
  // Must precede the loop, which reads history[i + 1]; an even size keeps that index in range.
  if (history.size() % 2 != 0) {
    throw morv_core::ValueError(
        "History must contain an even number of messages. Invalid history: " +
        history_repr(history));
  }
  // Checks whole pairs: user, assistant, assistant, user passes the size test but fails at i = 2.
  for (std::size_t i = 0; i < history.size(); i += 2) {
    if (history[i].role != schema::MessageRole::kUser ||
        history[i + 1].role != schema::MessageRole::kAssistant) {
      throw morv_core::ValueError(
          "History roles must alternate between user and assistant messages. Invalid history: " +
          history_repr(history));
    }
  }
}

// Mimics the repr of a Python set, with keys in sorted order: {'a', 'b'}. An empty set would give
// {}, but both callers above check for that first.
std::string key_set_repr(const std::set<std::string>& keys) {
  std::string text = "{";
  bool first = true;
  for (const auto& key : keys) {
    text += (first ? "" : ", ") + morv_core::py_repr_str(key);
    first = false;
  }
  return text + "}";
}

}  // namespace morv_inference::prompt_builder
