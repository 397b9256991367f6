/*
 * Loads an invoker catalog from a Google Sheets worksheet, with one local server standing in for
 * the token endpoint and another for the Sheets API. The GsheetsSource carries both the sheet
 * coordinates and the service addresses, so the fakes must be set in it before from_gsheets runs.
 * One test follows the path from key file to token, worksheet values and finished invokers; the
 * other leaves out a credential and expects no token exchange.
 */
#include <gtest/gtest.h>

#include <string>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/catalog/lm_invoker_catalog.hpp"
#include "morv_inference/lm_invoker/operations/prompt_operations/prompt_operations.hpp"
#include "morv_inference/prompt_builder/prompt_builder.hpp"
#include "morv_inference/schema/config.hpp"
#include "tests/morv_inference/catalog/catalog_support.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/google_token_endpoint.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using morv_core::Json;
using morv_inference::catalog::CatalogObjects;
using morv_inference::catalog::GsheetsSource;
using morv_inference::catalog::LMInvokerCatalog;
using morv_test::FakeHttpServer;
using morv_test::Reply;

constexpr const char* kSheet = "catalog-sheet";
constexpr const char* kSheetSecret = "sk-PLANTED-SHEET-98765";

Reply fixture(const std::string& name) {
  return Reply::text(morv_test::read_fixture("google/sheets/" + name + ".response.json"),
                     "application/json; charset=UTF-8");
}

TEST(FromGsheets, LoadsInvokersFromAWorksheetSignedInWithTheCredentialFile) {
  morv_test::GoogleTokenEndpoint endpoint;
  FakeHttpServer sheets;
  sheets.route("GET", "/v4/spreadsheets/" + std::string(kSheet),
               fixture("spreadsheet-metadata-two-sheets"));
  // The source gives only a numeric worksheet id, so this route is reached once the metadata reply
  // has turned that id into the title finances. The title is sent in quotes, and %27 is the
  // encoded apostrophe.
  sheets.route("GET", "/v4/spreadsheets/" + std::string(kSheet) + "/values/%27finances%27",
               fixture("values-invoker-catalog"));
  morv_test::TempFile key_file(morv_test::service_account_info("ignored").dump(), ".json");
  morv_test::ScopedEnv key("CATALOG_SHEET_KEY", kSheetSecret);
  CatalogObjects objects;
  objects.set_object("thinking", morv_inference::schema::ThinkingConfig::create(true, "low"));

  GsheetsSource source;
  source.sheet_id = kSheet;
  source.worksheet_id = "1507121383";
  source.credential_file_path = key_file.path();
  source.service.token_uri = endpoint.url();
  source.service.sheets_root = sheets.base_url();
  // Capture starts before the load, so the secret checks at the end cover what is logged during
  // it.
  morv_core::LogCapture logs;
  auto catalog = LMInvokerCatalog::from_gsheets(source, objects);

  // One token has to serve both the metadata request and the values request.
  EXPECT_EQ(endpoint.exchanges(), 1);
  EXPECT_EQ(endpoint.claims()[0]["iss"], morv_test::service_account_info("")["client_email"]);
  ASSERT_EQ(catalog.components().size(), 2u);
  EXPECT_EQ(catalog.get("fast")->prompt().prompt_builder()->system_template(),
            "Answer briefly,\nin one line.");
  // The "fast" row carries its template inline, so no builder name is remembered for it and find
  // gives null.
  EXPECT_EQ(catalog.prompt_builder_names().find("fast"), nullptr);
  EXPECT_EQ(*catalog.prompt_builder_names().find("named"), "general");
  EXPECT_EQ(catalog.get("named")->thinking().effort, "low");
  morv_test::expect_no_secret(logs, kSheetSecret);
  morv_test::expect_no_secret(logs, "PRIVATE KEY");
}

TEST(FromGsheets, RefusesMissingCredentialsBeforeAnyRequest) {
  morv_test::GoogleTokenEndpoint endpoint;
  GsheetsSource source;
  source.sheet_id = kSheet;
  // Only the private key is left out, yet the message names both fields.
  source.client_email = "reader@example.iam.gserviceaccount.com";
  source.service.token_uri = endpoint.url();
  EXPECT_EQ(morv_test::value_error_of([&] { LMInvokerCatalog::from_gsheets(source); }),
            "Authentication failed: 'client_email' and 'private_key' are required.");
  EXPECT_EQ(endpoint.exchanges(), 0);
}

}  // namespace
