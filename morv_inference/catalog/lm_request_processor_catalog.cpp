/*
 * Turns one catalog record into a named request processor, the pair that the catalog base stores.
 * Columns are checked first, then the cells are read, and finally all the parts go to
 * `build_lm_request_processor` in one call. The model id, credentials and config cells pass
 * through the loaders of `LMInvokerCatalog`, so a change to those loaders changes this catalog
 * too.
 */
#include "morv_inference/catalog/lm_request_processor_catalog.hpp"

#include "morv_inference/catalog/internal/builder_arguments.hpp"
#include "morv_inference/catalog/lm_invoker_catalog.hpp"
#include "morv_inference/request_processor/build_lm_request_processor.hpp"

namespace morv_inference::catalog {

const ColumnSet LM_REQUEST_PROCESSOR_REQUIRED_COLUMNS = {"name",
                                                         "model_id",
                                                         "credentials",
                                                         "config",
                                                         "system_template",
                                                         "user_template",
                                                         "prompt_builder_kwargs"};

std::pair<morv_core::Json, std::shared_ptr<request_processor::LMRequestProcessor>>
LMRequestProcessorCatalog::_init_component(const CatalogRecord& data,
                                           const CatalogObjects& objects) {
  _validate_columns(data, LM_REQUEST_PROCESSOR_REQUIRED_COLUMNS);
  morv_core::Json name = _extract_string_data(data, "name");
  const morv_core::Json builder_kwargs = _extract_dict_data(data, "prompt_builder_kwargs");
  // The order of these three loads decides which error a record with several bad cells reports.
  const std::string model_id = LMInvokerCatalog::_load_model_id(data);
  const morv_core::Json credentials = LMInvokerCatalog::_load_credentials(data);
  const morv_core::Kwargs config = LMInvokerCatalog::_load_config(data, objects);
  std::string system_template = text_cell(data, "system_template");
  std::string user_template = text_cell(data, "user_template");
  // The optional from `builder_arguments` is handed on unopened, so absent options stay distinct
  // from given ones; with `falsy_is_none` set, an empty object counts as absent.
  auto processor = request_processor::build_lm_request_processor(
      model_id, credentials, config, std::move(system_template), std::move(user_template),
      internal::builder_arguments(builder_kwargs, /*falsy_is_none=*/true));
  return {std::move(name), std::move(processor)};
}

}  // namespace morv_inference::catalog
