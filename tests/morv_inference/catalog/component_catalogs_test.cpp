/*
 * Builds the two catalogs from in-memory records and from CSV files, looks components up by name
 * and compares what the cells became. Record helpers supply complete rows, so a test can vary one
 * cell and know that the others are acceptable. Environment guards and log captures are created
 * before the catalog, because credentials are resolved and warnings are logged while it is being
 * built. Side by side, the tests also fix where the catalogs differ: a processor row takes an
 * empty JSON array as builder options, a prompt builder row refuses it.
 */
#include <gtest/gtest.h>

#include <string>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/catalog/lm_request_processor_catalog.hpp"
#include "morv_inference/catalog/prompt_builder_catalog.hpp"
#include "morv_inference/prompt_builder/prompt_builder.hpp"
#include "morv_inference/schema/config.hpp"
#include "tests/morv_inference/catalog/catalog_support.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using morv_core::Json;
using morv_core::LogCapture;
using morv_core::LogLevel;
using morv_inference::catalog::CatalogObjects;
using morv_inference::catalog::LMRequestProcessorCatalog;
using morv_inference::catalog::PromptBuilderCatalog;
using morv_test::ScopedEnv;
using morv_test::TempFile;
using morv_test::value_error_of;

// The `raw:` credentials carry the key in the record itself, so these rows build without an
// environment variable. Both templates are left to the caller because a row with neither is
// refused.
Json processor_record(std::string name, std::string system, std::string user,
                      Json builder_kwargs = "") {
  return Json{{"name", std::move(name)},
              {"model_id", "openai/gpt-5-nano"},
              {"credentials", "raw:sk-test"},
              {"config", ""},
              {"system_template", std::move(system)},
              {"user_template", std::move(user)},
              {"prompt_builder_kwargs", std::move(builder_kwargs)}};
}

TEST(LMRequestProcessorCatalog, BuildsProcessorsFromTheDocumentedRecord) {
  // Has to be set before the catalog is built: an `env:` cell is resolved during `from_records`,
  // and a variable that is missing then fails the build.
  ScopedEnv key("CATALOG_OPENAI_KEY", "sk-env");
  const Json record = {
      {"name", "answer_question"},
      {"model_id", "openai/gpt-5-nano"},
      {"credentials", "env:CATALOG_OPENAI_KEY"},
      {"config", R"({"thinking": {"enabled": true, "kwargs": {"effort": "high"}}})"},
      {"system_template", "Answer from {context}."},
      {"user_template", "{query}"},
      {"prompt_builder_kwargs",
       R"({"key_defaults": {"context": "nothing"}, "use_jinja": true, "jinja_env": "restricted",)"
       R"( "history_formatter": {"prefix_user_message": "U: ", "suffix_user_message": "",)"
       R"( "prefix_assistant_message": "A: ", "suffix_assistant_message": ""}})"},
      {"prompt_builder_name", "ignored"}};
  // Capturing starts before the build, since the warning about extra columns is logged while the
  // records are read.
  LogCapture logs;
  auto catalog = LMRequestProcessorCatalog::from_records({record});
  // An unknown column is not an error. It is dropped with one warning that names it, and the
  // processor is still built.
  EXPECT_EQ(logs.count(LogLevel::kWarning, "Ignoring extra columns: prompt_builder_name"), 1u);
  auto processor = catalog.get("answer_question");
  ASSERT_TRUE(processor);
  // The options cell is JSON text inside a string, so getting a mapping back shows that it was
  // parsed and handed to the builder.
  EXPECT_EQ(processor->prompt_builder()->key_defaults(), (Json{{"context", "nothing"}}));
  EXPECT_TRUE(processor->lm_invoker()->thinking().enabled);
}

// Faults are removed or added one at a time to show which check speaks first. The record starts
// with two, an unset variable and no template, and only the variable is reported.
TEST(LMRequestProcessorCatalog, ChecksTemplatesAfterReadingTheInvokerCells) {
  ScopedEnv unset("CATALOG_UNSET", nullptr);
  Json record = processor_record("p", "", "");
  record["credentials"] = "env:CATALOG_UNSET";
  EXPECT_EQ(value_error_of([&] { LMRequestProcessorCatalog::from_records({record}); }),
            "Missing environment variable(s): CATALOG_UNSET");
  record["credentials"] = "raw:k";
  EXPECT_EQ(value_error_of([&] { LMRequestProcessorCatalog::from_records({record}); }),
            "At least one of `system_template` or `user_template` must be provided.");
  // The templates are still empty at this point, yet the missing column is what gets reported, so
  // the column check runs ahead of the template check.
  record.erase("prompt_builder_kwargs");
  EXPECT_EQ(value_error_of([&] { LMRequestProcessorCatalog::from_records({record}); }),
            "Missing required columns: prompt_builder_kwargs");
}

// Both an empty array and text that is not JSON leave the builder without options, and the row is
// kept. An array with an element, `[1]`, is a value of the wrong type and raises.
TEST(LMRequestProcessorCatalog, ReadsBuilderOptionsThatCountAsNotGivenAsNone) {
  auto catalog =
      LMRequestProcessorCatalog::from_records({processor_record("empty_array", "s", "u", "[]"),
                                               processor_record("not_json", "s", "u", "{x")});
  EXPECT_EQ(catalog.components().size(), 2u);
  EXPECT_THROW(LMRequestProcessorCatalog::from_records({processor_record("p", "s", "u", "[1]")}),
               morv_core::TypeError);
}

TEST(LMRequestProcessorCatalog, UsesObjectReferencesAndEmptyCsvCells) {
  // Both CSV rows leave the credentials cell empty, so the key has to come from this variable.
  ScopedEnv key("OPENAI_API_KEY", "sk-default");
  auto shared = morv_inference::schema::ClientConfig::create(
      morv_inference::schema::ClientLifecycle::kPersistent);
  CatalogObjects objects;
  objects.set_object("client", shared);
  // Doubled quotes are CSV escaping: row a's config cell reads {"client_config": "obj:client"}.
  // Row b's quoted user template holds a line break, so it spans two lines of the file but is one
  // record.
  TempFile csv(
      "name,model_id,credentials,config,system_template,user_template,prompt_builder_kwargs\n"
      "a,openai/gpt-5-nano,,\"{\"\"client_config\"\": \"\"obj:client\"\"}\",s,u,\n"
      "b,openai/gpt-5-nano,,,,\"multi\nline\",\n");
  auto catalog = LMRequestProcessorCatalog::from_csv(csv.path(), objects);
  // Compares addresses, not contents: the invoker must hold the very object that was registered,
  // not an equal copy.
  EXPECT_EQ(catalog.get("a")->lm_invoker()->client_config().get(), shared.get());
  EXPECT_EQ(catalog.get("b")->prompt_builder()->user_template(), "multi\nline");

  // The five cells after the model are all empty. The key guard above is still in scope, so the
  // credentials pass and the template check is reached.
  TempFile no_templates(
      "name,model_id,credentials,config,system_template,user_template,prompt_builder_kwargs\n"
      "a,openai/gpt-5-nano,,,,,\n");
  EXPECT_EQ(value_error_of([&] { LMRequestProcessorCatalog::from_csv(no_templates.path()); }),
            "At least one of `system_template` or `user_template` must be provided.");
}

Json builder_record(std::string name, Json kwargs) {
  return Json{{"name", std::move(name)},
              {"system", "You are helpful assistant."},
              {"user", "{query}"},
              {"kwargs", std::move(kwargs)}};
}

TEST(PromptBuilderCatalog, BuildsBuildersAndRefusesOptionsThatAreNoMapping) {
  CatalogObjects objects;
  // Registered so that a lookup of `obj:query` would succeed. The text coming back unchanged then
  // shows that no lookup took place.
  objects.set("query", Json("unused"));
  auto catalog = PromptBuilderCatalog::from_records(
      {builder_record("plain", ""),
       builder_record("refs", R"({"key_defaults": {"query": "obj:query"}})")},
      objects);
  EXPECT_EQ(catalog.get("plain")->system_template(), "You are helpful assistant.");
  EXPECT_EQ(catalog.get("plain")->user_template(), "{query}");
  // "obj:" texts are not references here.
  EXPECT_EQ(catalog.get("refs")->key_defaults(), (Json{{"query", "obj:query"}}));

  // Each of these is valid JSON but not an object. That sets them apart from text that does not
  // parse, which is accepted further down.
  for (const char* kwargs : {"[1]", "[]", "null", "5"}) {
    EXPECT_THROW(PromptBuilderCatalog::from_records({builder_record("x", kwargs)}),
                 morv_core::TypeError)
        << kwargs;
  }
  // Here the options are a mapping, but they name a template, which already has its own column,
  // and that is refused too.
  EXPECT_THROW(
      PromptBuilderCatalog::from_records({builder_record("x", R"({"user_template": "u"})")}),
      morv_core::TypeError);
  // Text that does not parse as JSON counts as no options, so the builder is made from the
  // template columns alone.
  EXPECT_EQ(PromptBuilderCatalog::from_records({builder_record("x", "not json")})
                .get("x")
                ->user_template(),
            "{query}");
}

}  // namespace
