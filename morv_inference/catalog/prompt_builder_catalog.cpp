/*
 * Builds a named prompt builder from one record: the columns are checked, the two templates are
 * read as text, and the "kwargs" object becomes typed options before `PromptBuilder::create` runs.
 */
#include "morv_inference/catalog/prompt_builder_catalog.hpp"

#include "morv_inference/catalog/internal/builder_arguments.hpp"

namespace morv_inference::catalog {

const ColumnSet PROMPT_BUILDER_REQUIRED_COLUMNS = {"name", "system", "user", "kwargs"};

std::pair<morv_core::Json, std::shared_ptr<prompt_builder::PromptBuilder>>
PromptBuilderCatalog::_init_component(const CatalogRecord& data, const CatalogObjects&) {
  _validate_columns(data, PROMPT_BUILDER_REQUIRED_COLUMNS);
  morv_core::Json name = _extract_string_data(data, "name");
  std::string system = text_cell(data, "system");
  std::string user = text_cell(data, "user");
  // `from_kwargs` needs a real `Kwargs`, so an absent result becomes an empty one here, whereas
  // the request processor catalog passes the optional itself on.
  const morv_core::Kwargs kwargs =
      internal::builder_arguments(_extract_dict_data(data, "kwargs"), /*falsy_is_none=*/false)
          .value_or(morv_core::Kwargs{});
  auto builder = prompt_builder::PromptBuilder::create(
      std::move(system), std::move(user),
      prompt_builder::PromptBuilderOptions::from_kwargs(kwargs));
  return {std::move(name), std::move(builder)};
}

}  // namespace morv_inference::catalog
