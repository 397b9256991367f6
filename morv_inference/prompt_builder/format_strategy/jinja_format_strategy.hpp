// The sandboxed template strategy: prompt templates in the Jinja template
// language, rendered in the engine's sandbox under a policy of our own.
//
//   JinjaFormatStrategy strategy;                       // restricted: `{name}` placeholders
//   strategy.format("Hi {name}{% if vip %}!{% endif %}", {{"name", "Ann"}, {"vip", true}});
//   JinjaFormatStrategy custom(Json{{"trim_blocks", true}});   // `{{ name }}`, trimmed blocks
//
// The environment is chosen once: `JinjaEnvType::kRestricted` (or the text
// "restricted", the default) builds a sanitized environment with one-brace
// variable delimiters; `kJinjaDefault` ("jinja_default") a plain sandboxed
// environment; a JSON object of options (the 15 names of
// `ALLOWED_JINJA_ENV_PARAMS`) a sanitized environment with those options; a
// caller's `SandboxedEnvironment` is used as it is and stays shared.
// Sanitizing removes six filters and installs `JINJA_DEFAULT_SAFE_GLOBALS`
// (one table shared by every sanitized environment) as the globals.
//
// Every rendering is refused when the template matches one of
// `JINJA_DANGEROUS_PATTERNS`, whatever the environment. All failures are
// ValueError; engine failures are nested as the cause.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/regex.hpp"
#include "morv_inference/prompt_builder/format_strategy/format_strategy.hpp"
#include "morv_inference/schema/enums.hpp"
#include "platform/jinja/environment.hpp"

namespace morv_inference::prompt_builder {

// Options whose value must be a boolean, and those whose value must be a text.
extern const std::set<std::string> ALLOWED_JINJA_BOOL_PARAMS;
extern const std::set<std::string> ALLOWED_JINJA_STR_PARAMS;
// Their union: the only option names a caller's mapping may hold.
extern const std::set<std::string> ALLOWED_JINJA_ENV_PARAMS;

inline constexpr std::string_view PROMPT_BUILDER_VARIABLE_START_STRING = "{";
inline constexpr std::string_view PROMPT_BUILDER_VARIABLE_END_STRING = "}";

// Filters a sanitized environment does not have.
extern const std::vector<std::string> JINJA_DEFAULT_BLACKLISTED_FILTERS;
// The globals of every sanitized environment: range, len, enumerate, zip,
// max, min, sum, abs, round. One table, shared, never changed by the library.
extern const std::shared_ptr<platform::jinja::GlobalTable> JINJA_DEFAULT_SAFE_GLOBALS;

struct DangerousPattern {
  morv_core::Regex regex;
  // How a refusal names it: "'import\\s+'".
  std::string quoted;
};
// Searched case-insensitively, in order, before every rendering.
extern const std::vector<DangerousPattern> JINJA_DANGEROUS_PATTERNS;

// What the strategy's `environment` may be: none (rejected), an environment
// kind, its text, an engine environment object, or JSON (a text or an
// option mapping; anything else is rejected).
using JinjaEnvironmentChoice =
    std::variant<std::monostate, schema::JinjaEnvType, std::string,
                 std::shared_ptr<platform::jinja::Environment>, morv_core::Json>;

class JinjaFormatStrategy : public BasePromptFormattingStrategy {
 public:
  // ValueError "Invalid Jinja environment: ..." for an environment of no
  // accepted form; the option errors of `create_custom_environment`.
  explicit JinjaFormatStrategy(
      JinjaEnvironmentChoice environment = schema::JinjaEnvType::kRestricted,
      morv_core::Json key_defaults = nullptr);

  // A new, sanitized environment with `env_params` (a JSON object).
  static std::shared_ptr<platform::jinja::SandboxedEnvironment> create_custom_environment(
      const morv_core::Json& env_params);
  static std::shared_ptr<platform::jinja::SandboxedEnvironment> create_default_environment();

  // Names the template reads without setting them; none for an empty or
  // absent template.
  std::set<std::string> extract_keys(std::optional<std::string_view> template_text) const override;
  std::string class_name() const override { return "JinjaFormatStrategy"; }

  const std::shared_ptr<platform::jinja::Environment>& jinja_env() const noexcept {
    return jinja_env_;
  }

 protected:
  std::string render_template(std::string_view template_text,
                              const morv_core::Json& variables_map) const override;
  // ValueError "Template contains dangerous pattern: ..." at the first match.
  void check_dangerous_pattern(std::string_view template_text) const;
  static std::shared_ptr<platform::jinja::SandboxedEnvironment> sanitize_environment(
      std::shared_ptr<platform::jinja::SandboxedEnvironment> env);

 private:
  std::shared_ptr<platform::jinja::Environment> jinja_env_;
};

}  // namespace morv_inference::prompt_builder
