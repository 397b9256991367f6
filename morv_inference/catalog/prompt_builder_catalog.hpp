// Named prompt builders from catalog records.
//
//   auto prompts = PromptBuilderCatalog::from_records({
//       {{"name", "answer_question"}, {"system", "You are helpful."}, {"user", "{query}"},
//        {"kwargs", R"({"key_defaults": {"query": "?"}})"}}});
//   auto builder = prompts.get("answer_question");
//
// Columns (all required, any may be empty): "name", "system" (the system
// template), "user" (the user template) and "kwargs" (a JSON object of the
// builder's further options: "key_defaults", "history_formatter",
// "use_jinja", "jinja_env"). "obj:" texts are not resolved here.
//
// Errors: the base's column errors; ValueError "At least one of
// `system_template` or `user_template` must be provided."; TypeError for a
// "kwargs" cell whose JSON is not an object or that names an option the
// builder does not take (the templates included).
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "morv_inference/catalog/catalog.hpp"
#include "morv_inference/prompt_builder/prompt_builder.hpp"

namespace morv_inference::catalog {

extern const ColumnSet PROMPT_BUILDER_REQUIRED_COLUMNS;

class PromptBuilderCatalog
    : public BaseCatalog<PromptBuilderCatalog, prompt_builder::PromptBuilder> {
 public:
  static constexpr std::string_view kClassName = "PromptBuilderCatalog";

  using BaseCatalog::BaseCatalog;

  // `objects` is accepted and not used.
  static std::pair<morv_core::Json, std::shared_ptr<prompt_builder::PromptBuilder>> _init_component(
      const CatalogRecord& data, const CatalogObjects& objects = {});
};

}  // namespace morv_inference::catalog
