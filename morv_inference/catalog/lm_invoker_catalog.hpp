// Named language-model invokers from catalog records, and the prompt builders
// attached to them.
//
//   CatalogObjects objects;
//   objects.set_object("shared_client", ClientConfig::create(ClientLifecycle::kPersistent));
//   auto invokers = LMInvokerCatalog::from_csv("invokers.csv", objects);
//   auto prompts = PromptBuilderCatalog::from_csv("prompts.csv");
//   invokers.apply_prompt_selection(prompts, Json{{"default_prompt_name", "general"}});
//   const Json variables = {{"query", "Hi"}};
//   auto output = co_await invokers.get("fast")->prompt().invoke(variables);
//
// Columns: "name", "model_id", "credentials", "config" (required, may be
// empty) and "system_template", "user_template", "prompt_builder_kwargs",
// "prompt_builder_name" (optional). Each record is read in this order:
//
// - model id: every "${VAR}" (on one line) is replaced by that environment
//   variable, which must be set (empty counts as set);
// - credentials: a mapping, the JSON text of an object, or one credential
//   text; each credential is "raw:<credential>", "env:<VAR>", or, with a
//   logged warning, a bare variable name; an empty cell gives none (the
//   provider's own default);
// - config: a JSON object of the invoker's options in which every text
//   "obj:<key>" is replaced by the registry's entry for that key (a JSON
//   value anywhere; a typed object as a whole option or as a whole field of
//   a section); then the sections "client_config", "content_policy",
//   "retry_config" and "thinking", when mappings, become their records;
// - the invoker is built (`build_lm_invoker`); templates or builder options
//   attach an inline prompt builder; "prompt_builder_name" names one of a
//   `PromptBuilderCatalog` for `apply_prompt_selection`, and may not be
//   combined with inline input.
//
// `apply_prompt_selection` attaches to each invoker without a builder the
// first name found: its record's "prompt_builder_name", the selection's entry
// for its exact model id, for its provider, then the selection's default.
// Every configured name is checked first.
//
// Errors, in the order a record meets them: ValueError "Missing required
// columns: ..."; "Missing environment variable(s): ..."; "Invalid credentials
// format: ..."; "Missing object reference(s): ..."; the section records'
// validation errors; the invoker builder's errors; "Invoker record '<name>'
// cannot combine prompt_builder_name with inline prompt input."; the prompt
// builder's errors. `apply_prompt_selection` raises "Missing prompt builder
// names: ['a', 'b']" before touching any invoker. A message about a
// credential names its column and key, never its value.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_inference/catalog/catalog.hpp"
#include "morv_inference/catalog/prompt_builder_catalog.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/schema/config.hpp"

namespace morv_inference::catalog {

// Defines the supported keyword prefixes.
struct KeywordPrefix {
  static constexpr std::string_view ENV = "env:";
  static constexpr std::string_view RAW = "raw:";
  static constexpr std::string_view OBJECT = "obj:";
};

extern const ColumnSet LM_INVOKER_REQUIRED_COLUMNS;
extern const ColumnSet LM_INVOKER_OPTIONAL_COLUMNS;
inline constexpr std::string_view MODEL_ID_ENV_VAR_REGEX_PATTERN = R"(\$\{(.*?)\})";
// The configuration keys whose mappings become records, in order.
extern const std::vector<std::string_view> CONFIG_SCHEMA_MAP;

struct ResolvedMember;

// A configuration value after its references were replaced: JSON wherever
// no typed object stands.
struct ResolvedValue {
  enum class Kind { kJson, kObject, kMapping, kList };
  Kind kind = Kind::kJson;
  morv_core::Json json;
  std::any object;
  std::vector<ResolvedMember> members;
  std::vector<ResolvedValue> items;
  // The reference a typed object came from, for messages.
  std::string reference;

  // True when no typed object stands anywhere inside.
  bool is_pure_json() const;
  // The JSON form of a pure value.
  morv_core::Json to_json() const;
};

// One member of a mapping value, in the mapping's order.
struct ResolvedMember {
  std::string name;
  ResolvedValue value;
};

// A `PromptSelectionConfig`, a mapping of its fields, or none.
using PromptSelectionInput =
    std::variant<std::monostate, schema::PromptSelectionConfig, morv_core::Json>;

class LMInvokerCatalog : public BaseCatalog<LMInvokerCatalog, lm_invoker::BaseLMInvoker> {
 public:
  static constexpr std::string_view kClassName = "LMInvokerCatalog";

  explicit LMInvokerCatalog(ComponentMap components = {},
                            NamedMap<std::string> prompt_builder_names = {});

  // Invoker name to the prompt-builder name its record gave.
  const NamedMap<std::string>& prompt_builder_names() const noexcept {
    return prompt_builder_names_;
  }

  static LMInvokerCatalog _build_catalog(const std::vector<CatalogRecord>& data_list,
                                         const CatalogObjects& objects = {});
  static std::pair<morv_core::Json, std::shared_ptr<lm_invoker::BaseLMInvoker>> _init_component(
      const CatalogRecord& data, const CatalogObjects& objects = {});

  static std::string _load_model_id(const CatalogRecord& data);
  // Null, one credential text, or an object of credential texts.
  static morv_core::Json _load_credentials(const CatalogRecord& data);
  static morv_core::Json _resolve_credentials_dict(const morv_core::Json& credentials);
  // `where` names the credential in messages ("column 'credentials'").
  static std::string _resolve_credential_value(const std::string& raw_value,
                                               std::string_view where = "column 'credentials'");
  static morv_core::Kwargs _load_config(const CatalogRecord& data,
                                        const CatalogObjects& objects = {});
  static ResolvedValue _resolve_object_references(const morv_core::Json& value,
                                                  const CatalogObjects& objects);
  static ResolvedValue _resolve_object_references_recursive(const morv_core::Json& value,
                                                            const CatalogObjects& objects,
                                                            std::vector<std::string>& missing_keys);
  static void _validate_env_vars(const ColumnSet& env_var_keys);

  LMInvokerCatalog& apply_prompt_selection(const PromptBuilderCatalog& prompt_builder_catalog,
                                           const PromptSelectionInput& prompt_selection = {});
  static schema::PromptSelectionConfig _resolve_prompt_selection(
      const PromptSelectionInput& prompt_selection);
  void _validate_prompt_names(const PromptBuilderCatalog& catalog,
                              const schema::PromptSelectionConfig& selection) const;
  std::optional<std::string> _select_prompt_name(
      const std::string& invoker_name, const lm_invoker::BaseLMInvoker& invoker,
      const schema::PromptSelectionConfig& prompt_selection) const;

 private:
  NamedMap<std::string> prompt_builder_names_;
};

}  // namespace morv_inference::catalog
