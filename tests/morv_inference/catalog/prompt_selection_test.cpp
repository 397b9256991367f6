/*
 * Attaches builders from a PromptBuilderCatalog to invokers that are already loaded, through
 * apply_prompt_selection. For an invoker without a builder, the name comes from its own record,
 * then from its model id, its provider and finally the default. All names are looked up before
 * anything is attached, and a builder already in place is kept. The helpers create both catalogs
 * from small records and report the attached builder by its system template.
 */
#include <gtest/gtest.h>

#include <string>

#include "morv_core/errors.hpp"
#include "morv_inference/catalog/lm_invoker_catalog.hpp"
#include "morv_inference/catalog/prompt_builder_catalog.hpp"
#include "morv_inference/lm_invoker/operations/prompt_operations/prompt_operations.hpp"
#include "morv_inference/prompt_builder/prompt_builder.hpp"
#include "tests/support/error_message.hpp"

namespace {

using morv_core::Json;
using morv_inference::catalog::LMInvokerCatalog;
using morv_inference::catalog::PromptBuilderCatalog;
using morv_test::value_error_of;

// Each builder's system template is its own name, so the text read back from an invoker tells
// which builder was chosen.
PromptBuilderCatalog builders() {
  std::vector<Json> records;
  for (const char* name : {"record", "by_model", "by_provider", "fallback", "templated"})
    records.push_back(Json{{"name", name}, {"system", name}, {"user", "{q}"}, {"kwargs", ""}});
  return PromptBuilderCatalog::from_records(records);
}

// An empty prompt_builder_name means that the record makes no reference, leaving the choice to the
// selection.
Json invoker(std::string name, std::string model_id, std::string prompt_builder_name = "") {
  return Json{{"name", std::move(name)},
              {"model_id", std::move(model_id)},
              {"credentials", "raw:k"},
              {"config", ""},
              {"prompt_builder_name", std::move(prompt_builder_name)}};
}

std::string attached(const LMInvokerCatalog& catalog, const std::string& name) {
  const auto& builder = catalog.get(name)->prompt().prompt_builder();
  return builder ? builder->system_template() : "<none>";
}

const Json kSelection = {{"model_id_prompt_names", {{"openai/gpt-5-mini", "by_model"}}},
                         {"provider_prompt_names", {{"openai", "by_provider"}}},
                         {"default_prompt_name", "fallback"}};

TEST(ApplyPromptSelection, ChoosesByRecordThenModelIdThenProviderThenDefault) {
  // The prompt catalog also has a builder called "templated", whose user template is "{q}".
  // Reading back "mine" proves that the inline one was not replaced.
  Json templated = invoker("templated", "openai/gpt-5-nano");
  templated["user_template"] = "mine";
  auto catalog = LMInvokerCatalog::from_records({
      invoker("record", "openai/gpt-5-mini", "record"),
      invoker("model", "openai/gpt-5-mini"),
      invoker("provider", "openai/gpt-5-nano"),
      invoker("azure", "azure-openai/https://x.openai.azure.com/openai/v1:dep"),
      invoker("other", "anthropic/claude-sonnet-4"),
      templated,
  });
  const PromptBuilderCatalog prompts = builders();
  LMInvokerCatalog& same = catalog.apply_prompt_selection(prompts, kSelection);
  // The call changes the catalog in place and returns that same object, so calls can be chained.
  EXPECT_EQ(&same, &catalog);
  // This model id is also listed in the selection, so "by_model" would show up here if the
  // record's own name did not come first.
  EXPECT_EQ(attached(catalog, "record"), "record");
  EXPECT_EQ(attached(catalog, "model"), "by_model");
  EXPECT_EQ(attached(catalog, "provider"), "by_provider");
  // The provider of this id is azure-openai. The entry for openai does not cover it, and the
  // default applies.
  EXPECT_EQ(attached(catalog, "azure"), "fallback");
  EXPECT_EQ(attached(catalog, "other"), "fallback");
  EXPECT_EQ(catalog.get("templated")->prompt().prompt_builder()->user_template(), "mine");
  // The very builder of the prompt catalog, shared.
  EXPECT_EQ(catalog.get("other")->prompt().prompt_builder(), prompts.get("fallback"));
}

TEST(ApplyPromptSelection, WithoutSelectionOrReferencesAttachesNothing) {
  auto catalog = LMInvokerCatalog::from_records({invoker("a", "openai/gpt-5-nano")});
  // With no names to look up, even an empty prompt catalog raises no error.
  catalog.apply_prompt_selection(PromptBuilderCatalog::from_records({}));
  EXPECT_EQ(attached(catalog, "a"), "<none>");
}

TEST(ApplyPromptSelection, ASecondCallOnlyFillsInvokersStillWithoutABuilder) {
  auto catalog = LMInvokerCatalog::from_records(
      {invoker("first", "openai/gpt-5-nano"), invoker("late", "anthropic/claude-sonnet-4")});
  const PromptBuilderCatalog prompts = builders();
  catalog.apply_prompt_selection(prompts,
                                 Json{{"provider_prompt_names", {{"openai", "by_provider"}}}});
  EXPECT_EQ(attached(catalog, "late"), "<none>");
  // The default would fit both invokers, but "first" already has a builder from the earlier call
  // and keeps it.
  catalog.apply_prompt_selection(prompts, Json{{"default_prompt_name", "fallback"}});
  EXPECT_EQ(attached(catalog, "first"), "by_provider");
  EXPECT_EQ(attached(catalog, "late"), "fallback");
}

TEST(ApplyPromptSelection, ChecksEveryNameFirstAndListsTheMissingSorted) {
  Json templated = invoker("templated", "openai/gpt-5-nano");
  templated["user_template"] = "mine";
  auto catalog =
      LMInvokerCatalog::from_records({invoker("a", "openai/gpt-5-nano", " spaced"), templated});
  // These names are checked even though no invoker uses that model id or provider. "zeta" is given
  // twice and listed once, and " spaced", taken untrimmed from the record, sorts first because a
  // space comes before letters.
  const Json selection = {{"model_id_prompt_names", {{"openai/unused", "zeta"}}},
                          {"provider_prompt_names", {{"anthropic", "alpha"}}},
                          {"default_prompt_name", "zeta"}};
  EXPECT_EQ(value_error_of([&] { catalog.apply_prompt_selection(builders(), selection); }),
            "Missing prompt builder names: [' spaced', 'alpha', 'zeta']");
  // The failed call must leave the invoker as it was.
  EXPECT_EQ(attached(catalog, "a"), "<none>");

  // A name in the selection is trimmed before the lookup.
  auto plain = LMInvokerCatalog::from_records({invoker("b", "openai/gpt-5-nano")});
  plain.apply_prompt_selection(builders(), Json{{"default_prompt_name", "  fallback "}});
  EXPECT_EQ(attached(plain, "b"), "fallback");
}

TEST(ApplyPromptSelection, ModelIdEntriesMatchTheExpandedIdExactly) {
  auto catalog = LMInvokerCatalog::from_records({invoker("a", "openai/gpt-5-nano")});
  // Neither key matches: placeholders in the selection are not expanded, and the comparison is
  // case-sensitive.
  catalog.apply_prompt_selection(
      builders(), Json{{"model_id_prompt_names",
                        {{"openai/${MODEL}", "by_model"}, {"OpenAI/gpt-5-nano", "by_model"}}}});
  EXPECT_EQ(attached(catalog, "a"), "<none>");
}

}  // namespace
