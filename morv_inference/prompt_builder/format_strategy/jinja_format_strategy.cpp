/*
 * Builds or accepts one Jinja environment at construction, then uses it both to find a template's
 * variables and to render it. Option mappings pass through name checks, type checks and conversion
 * before the environment is created and its filters and globals are replaced. The restricted
 * default takes that same path with fixed options, while a caller's environment object and the
 * plain default skip it. Rendering first searches the raw template text for refused patterns; key
 * extraction does not. Engine errors are rethrown as ValueError with the original nested.
 */
#include "morv_inference/prompt_builder/format_strategy/jinja_format_strategy.hpp"

#include <algorithm>
#include <exception>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "platform/jinja/builtins.hpp"

namespace morv_inference::prompt_builder {

using morv_core::Json;
namespace jinja = platform::jinja;

// A name must be in exactly one of this set and the next: the set decides the type check and the
// conversion. A new name also needs its own arm in options_from.
const std::set<std::string> ALLOWED_JINJA_BOOL_PARAMS = {"autoescape",  "keep_trailing_newline",
                                                         "optimized",   "enable_async",
                                                         "trim_blocks", "lstrip_blocks"};

const std::set<std::string> ALLOWED_JINJA_STR_PARAMS = {
    "block_start_string",    "block_end_string",     "variable_start_string",
    "variable_end_string",   "comment_start_string", "comment_end_string",
    "line_statement_prefix", "line_comment_prefix",  "newline_sequence"};

// Reads the two sets above during static initialization, which runs in definition order within a
// source file, so it must stay below them.
const std::set<std::string> ALLOWED_JINJA_ENV_PARAMS = [] {
  std::set<std::string> all = ALLOWED_JINJA_BOOL_PARAMS;
  all.insert(ALLOWED_JINJA_STR_PARAMS.begin(), ALLOWED_JINJA_STR_PARAMS.end());
  return all;
}();

const std::vector<std::string> JINJA_DEFAULT_BLACKLISTED_FILTERS = {"attr", "escape", "forceescape",
                                                                    "safe", "tojson", "xmlattr"};

const std::shared_ptr<jinja::GlobalTable> JINJA_DEFAULT_SAFE_GLOBALS = [] {
  auto table = std::make_shared<jinja::GlobalTable>();
  for (const char* name :
       {"range", "len", "enumerate", "zip", "max", "min", "sum", "abs", "round"}) {
    table->set(name, jinja::python_builtin(name));
  }
  return table;
}();

const std::vector<DangerousPattern> JINJA_DANGEROUS_PATTERNS = [] {
  std::vector<DangerousPattern> patterns;
  for (const char* pattern : {R"(__[a-zA-Z_]+__)", R"(import\s+)", R"(from\s+.*\s+import)",
                              R"(eval\s*\()", R"(exec\s*\()", R"(open\s*\()", R"(compile\s*\()",
                              R"(getattr\s*\()", R"(setattr\s*\()", R"(delattr\s*\()"}) {
    // Doubles each backslash to give the Python repr form used in the error text: the regex
    // import\s+ is shown as 'import\\s+'.
    std::string quoted = "'";
    for (char c : std::string_view(pattern)) {
      quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    patterns.push_back(
        DangerousPattern{morv_core::Regex(pattern, morv_core::IGNORECASE), quoted + "'"});
  }
  return patterns;
}();

namespace {

// Gives the names in sorted order, because std::set iterates that way, so error texts do not
// depend on the order of the caller's options.
std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

// Expects names and value types that create_custom_environment has already checked. Options not
// mentioned keep the defaults of EnvironmentOptions.
jinja::EnvironmentOptions options_from(const Json& params) {
  jinja::EnvironmentOptions options;
  for (const auto& item : params.items()) {
    const std::string& name = item.key();
    const Json& value = item.value();
    if (ALLOWED_JINJA_BOOL_PARAMS.count(name) != 0) {
      // The conditional yields the member itself, which is then assigned. Its last arm takes
      // whatever name is left, so a name added to the set without an arm would silently set
      // lstrip_blocks; the text options below fall through to newline_sequence in the same way.
      bool flag = value.get<bool>();
      (name == "autoescape"              ? options.autoescape
       : name == "keep_trailing_newline" ? options.keep_trailing_newline
       : name == "optimized"             ? options.optimized
       : name == "enable_async"          ? options.enable_async
       : name == "trim_blocks"           ? options.trim_blocks
                                         : options.lstrip_blocks) = flag;
      continue;
    }
    std::string text = value.get<std::string>();
    if (name == "line_statement_prefix") {
      options.line_statement_prefix = text;
    } else if (name == "line_comment_prefix") {
      options.line_comment_prefix = text;
    } else {
      (name == "block_start_string"      ? options.block_start_string
       : name == "block_end_string"      ? options.block_end_string
       : name == "variable_start_string" ? options.variable_start_string
       : name == "variable_end_string"   ? options.variable_end_string
       : name == "comment_start_string"  ? options.comment_start_string
       : name == "comment_end_string"    ? options.comment_end_string
                                         : options.newline_sequence) = text;
    }
  }
  return options;
}

[[noreturn]] void invalid_environment(const std::string& text) {
  throw morv_core::ValueError("Invalid Jinja environment: " + text);
}

}  // namespace

JinjaFormatStrategy::JinjaFormatStrategy(JinjaEnvironmentChoice environment, Json key_defaults)
    : BasePromptFormattingStrategy(std::move(key_defaults)) {
  if (auto* object = std::get_if<std::shared_ptr<jinja::Environment>>(&environment)) {
    // The null test must come first, since the refusal below dereferences the pointer for its
    // repr.
    if (!*object) {
      invalid_environment("None");
    }
    // The static type is only the base Environment, so the cast checks at run time that the object
    // really is a sandboxed one.
    if (!std::dynamic_pointer_cast<jinja::SandboxedEnvironment>(*object)) {
      invalid_environment((*object)->repr());
    }
    // Kept as it is, without sanitizing: the caller shares this object, and replacing its filters
    // or globals here would change it for the caller too.
    jinja_env_ = *object;
    return;
  }
  // An enum value, a plain string and a JSON string are all reduced to text, so the three forms
  // share the comparison below. The other forms return or throw before reaching it.
  std::optional<std::string> text;
  if (auto* kind = std::get_if<schema::JinjaEnvType>(&environment)) {
    text = std::string(morv_core::to_string(*kind));
  } else if (auto* given = std::get_if<std::string>(&environment)) {
    text = *given;
  } else if (auto* json = std::get_if<Json>(&environment)) {
    if (json->is_string()) {
      text = json->get<std::string>();
    } else if (json->is_object()) {
      jinja_env_ = create_custom_environment(*json);
      return;
    } else {
      invalid_environment(morv_core::py_str(*json));
    }
  } else {
    invalid_environment("None");
  }
  if (*text == morv_core::to_string(schema::JinjaEnvType::kRestricted)) {
    jinja_env_ = create_default_environment();
  } else if (*text == morv_core::to_string(schema::JinjaEnvType::kJinjaDefault)) {
    // Built with the engine's own options, filters and globals, so placeholders here are {{ name
    // }} and not {name}.
    jinja_env_ = std::make_shared<jinja::SandboxedEnvironment>();
  } else {
    invalid_environment(*text);
  }
}

std::shared_ptr<jinja::SandboxedEnvironment> JinjaFormatStrategy::create_custom_environment(
    const Json& env_params) {
  // Anything but an object counts as no options, which gives a sanitized environment with the
  // engine's default delimiters.
  Json params = env_params.is_object() ? env_params : Json::object();
  Json valid_params = Json::object();
  // Collects every unknown name before throwing, so one error reports them all. Unknown names are
  // therefore reported ahead of wrong value types.
  std::set<std::string> unsupported;
  for (const auto& item : params.items()) {
    if (ALLOWED_JINJA_ENV_PARAMS.count(item.key()) != 0) {
      valid_params[item.key()] = item.value();
    } else {
      unsupported.insert(item.key());
    }
  }
  if (!unsupported.empty()) {
    throw morv_core::ValueError("Unsupported Jinja environment parameters: " + joined(unsupported) +
                                ". Supported parameters: " + joined(ALLOWED_JINJA_ENV_PARAMS));
  }
  // Runs before options_from so that a wrong type gets a message naming the parameter instead of a
  // JSON conversion error. No coercion takes place: {"trim_blocks": 1} is refused, as 1 is not a
  // boolean.
  for (const auto& item : params.items()) {
    const std::string& name = item.key();
    if (ALLOWED_JINJA_BOOL_PARAMS.count(name) != 0 && !item.value().is_boolean()) {
      throw morv_core::ValueError("Parameter '" + name + "' must be a boolean, got " +
                                  std::string(morv_core::py_type_name(item.value())) + ".");
    }
    if (ALLOWED_JINJA_STR_PARAMS.count(name) != 0 && !item.value().is_string()) {
      throw morv_core::ValueError("Parameter '" + name + "' must be a string, got " +
                                  std::string(morv_core::py_type_name(item.value())) + ".");
    }
  }
  std::shared_ptr<jinja::SandboxedEnvironment> env;
  try {
    env = std::make_shared<jinja::SandboxedEnvironment>(options_from(valid_params));
  } catch (const std::exception& error) {
    // Must be called inside the handler, because it attaches the exception currently being handled
    // as the nested cause.
    std::throw_with_nested(morv_core::ValueError("Failed to create Jinja environment with params " +
                                                 morv_core::py_repr(valid_params) + ": " +
                                                 error.what()));
  }
  return sanitize_environment(std::move(env));
}

std::shared_ptr<jinja::SandboxedEnvironment> JinjaFormatStrategy::create_default_environment() {
  // Sets only these four options, and goes through the same checks and sanitizing as a caller's
  // mapping.
  Json params = Json::object();
  params["variable_start_string"] = PROMPT_BUILDER_VARIABLE_START_STRING;
  params["variable_end_string"] = PROMPT_BUILDER_VARIABLE_END_STRING;
  params["autoescape"] = false;
  params["enable_async"] = false;
  return create_custom_environment(params);
}

std::shared_ptr<jinja::SandboxedEnvironment> JinjaFormatStrategy::sanitize_environment(
    std::shared_ptr<jinja::SandboxedEnvironment> env) {
  // Copies the permitted filters into a new table instead of erasing from the current one, so the
  // table the environment was created with stays unmodified.
  auto filters = std::make_shared<jinja::FilterTable>();
  for (const auto& [name, filter] : env->filters()->entries()) {
    bool blocked = std::find(JINJA_DEFAULT_BLACKLISTED_FILTERS.begin(),
                             JINJA_DEFAULT_BLACKLISTED_FILTERS.end(),
                             name) != JINJA_DEFAULT_BLACKLISTED_FILTERS.end();
    if (!blocked) {
      filters->set(name, filter);
    }
  }
  env->set_filters(std::move(filters));
  // Replaces the whole table, so names the engine offers by default are gone unless listed there.
  // The pointer is shared: changing the table through one environment would change it for every
  // sanitized one.
  env->set_globals(JINJA_DEFAULT_SAFE_GLOBALS);
  return env;
}

std::string JinjaFormatStrategy::render_template(std::string_view template_text,
                                                 const Json& variables_map) const {
  // Stays outside the try block so that a refusal keeps its own message and is not wrapped as a
  // formatting failure.
  check_dangerous_pattern(template_text);
  try {
    return jinja_env_->from_string(template_text).render(variables_map);
  } catch (const std::exception& error) {
    std::throw_with_nested(
        morv_core::ValueError(class_name() + " " + jinja_env_->repr() +
                              ": Failed to format Jinja template: " + error.what()));
  }
}

std::set<std::string> JinjaFormatStrategy::extract_keys(
    std::optional<std::string_view> template_text) const {
  // Returns before the parser is involved. PromptBuilder depends on this when only one of its two
  // templates is given.
  if (!template_text || template_text->empty()) {
    return {};
  }
  try {
    // Parses with the chosen environment because delimiters decide what a variable is: {name} is a
    // key in the restricted environment but plain text in the plain default one.
    return jinja::find_undeclared_variables(*jinja_env_->parse(*template_text));
  } catch (const std::exception& error) {
    std::throw_with_nested(morv_core::ValueError(
        class_name() + ": Failed to extract keys from Jinja template: " + error.what()));
  }
}

// Searches the whole text, not just the template tags, so prose such as "import the data" is
// refused as well. The first match in list order is the one reported: "from a import b" is named
// by 'import\\s+', which comes before the from pattern.
void JinjaFormatStrategy::check_dangerous_pattern(std::string_view template_text) const {
  for (const auto& pattern : JINJA_DANGEROUS_PATTERNS) {
    if (pattern.regex.search(template_text)) {
      throw morv_core::ValueError("Template contains dangerous pattern: " + pattern.quoted);
    }
  }
}

}  // namespace morv_inference::prompt_builder
