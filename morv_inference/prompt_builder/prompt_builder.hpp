// Turns a system template and a user template into the message list a
// language-model invoker receives.
//
//   auto builder = PromptBuilder::create("Talk like a {role}.", "{query}",
//                                        Json{{"role", "pirate"}});
//   std::vector<schema::MessageContent> extra{image};
//   auto messages = builder->format({{"query", "Hi"}}, history, extra);
//   // system "Talk like a pirate.", the history, user {"Hi", image}
//
// At least one template must be non-empty. Templates use plain braces by
// default (StringFormatStrategy) or the sandboxed template language with
// `use_jinja` (JinjaFormatStrategy, `jinja_env` choosing its environment).
// `prompt_key_set` holds every key the two templates need; `format` checks
// the values against it: a missing key is a ValueError "Missing required
// keys: {...}", an unused one only logs "Ignoring extra keys: {...}". A
// history must alternate user and assistant messages, in pairs.
//
// Errors: ValueError for both templates empty, missing keys, a bad history
// and rendering failures (the strategy's); the history formatter's and the
// strategy's construction errors propagate.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/prompt_builder/format_strategy/format_strategy.hpp"
#include "morv_inference/prompt_builder/format_strategy/jinja_format_strategy.hpp"
#include "morv_inference/schema/formatter.hpp"
#include "morv_inference/schema/message.hpp"

namespace morv_inference::prompt_builder {

// A formatter, a JSON mapping of its fields, or none (the default formatter).
using HistoryFormatterChoice =
    std::variant<std::monostate, schema::HistoryFormatter, morv_core::Json>;

struct PromptBuilderOptions {
  // JSON object from key to default value; null for none.
  morv_core::Json key_defaults = nullptr;
  HistoryFormatterChoice history_formatter;
  bool use_jinja = false;
  // Examined only with `use_jinja`.
  JinjaEnvironmentChoice jinja_env = schema::JinjaEnvType::kRestricted;

  // Reads "key_defaults", "history_formatter", "use_jinja" and "jinja_env"
  // (JSON values, or a `HistoryFormatter` / `shared_ptr<Environment>` /
  // `JinjaEnvType` object); TypeError for any other name.
  static PromptBuilderOptions from_kwargs(const morv_core::Kwargs& kwargs);
};

class PromptBuilder {
 public:
  virtual ~PromptBuilder() = default;

  static std::shared_ptr<PromptBuilder> create(std::string system_template = "",
                                               std::string user_template = "",
                                               PromptBuilderOptions options = {});
  static std::shared_ptr<PromptBuilder> create(std::string system_template,
                                               std::string user_template,
                                               morv_core::Json key_defaults);

  // The messages for one call. `prompt_values` is a JSON object of key to
  // value (null for none); neither it nor `history` nor `extra_contents`
  // change.
  std::vector<schema::Message> format(
      const morv_core::Json& prompt_values = nullptr,
      const std::optional<std::vector<schema::Message>>& history = std::nullopt,
      const std::optional<std::vector<schema::MessageContent>>& extra_contents =
          std::nullopt) const;

  const std::string& system_template() const noexcept { return system_template_; }
  const std::string& user_template() const noexcept { return user_template_; }
  const morv_core::Json& key_defaults() const noexcept { return key_defaults_; }
  const schema::HistoryFormatter& history_formatter() const noexcept { return history_formatter_; }
  const BasePromptFormattingStrategy& strategy() const noexcept { return *strategy_; }
  const std::set<std::string>& prompt_key_set() const noexcept { return prompt_key_set_; }

  virtual std::string class_name() const { return "PromptBuilder"; }

 protected:
  PromptBuilder(std::string system_template, std::string user_template,
                PromptBuilderOptions options);
  // Runs the construction steps (the logger is named after `class_name()`).
  virtual void initialize();

  void _validate_kwargs(const std::set<std::string>& prompt_key_set,
                        const morv_core::Json& prompt_values) const;
  void _validate_history(const std::vector<schema::Message>& history) const;

  const morv_core::Logger& logger() const { return *logger_; }

 private:
  std::string system_template_;
  std::string user_template_;
  PromptBuilderOptions options_;
  morv_core::Json key_defaults_;
  schema::HistoryFormatter history_formatter_;
  std::unique_ptr<BasePromptFormattingStrategy> strategy_;
  std::set<std::string> prompt_key_set_;
  std::optional<morv_core::Logger> logger_;
};

// "{'a', 'b'}": a key set as Python prints it.
std::string key_set_repr(const std::set<std::string>& keys);

}  // namespace morv_inference::prompt_builder
