#include "platform/google_genai/sheets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/google_token_endpoint.hpp"
#include "tests/support/raised.hpp"

namespace {

using morv_core::Json;
using morv_test::FakeHttpServer;
using morv_test::RecordedRequest;
using morv_test::Reply;
using platform::google_genai::SheetsOptions;

constexpr const char* kSheet = "1bo96CiNSjZv1hODRAzCeVeQJQoxC79XlFQe-g4USLEo";
constexpr const char* kEmail = "reader@example.iam.gserviceaccount.com";

// Wraps a recorded body in a reply. The status is given separately, so one recording can serve
// under another code.
Reply fixture(const std::string& name, int status = 200) {
  return Reply::text(morv_test::read_fixture("google/sheets/" + name + ".response.json"),
                     "application/json; charset=UTF-8", status);
}

// The Sheets API as far as one worksheet read goes: it answers only requests
// that carry the token the endpoint issued.
class SheetsApi {
 public:
  // The range is passed as it appears in the URL, with the quotes around the sheet title already
  // written as %27. A client that asked for another title or left out the quotes would miss the
  // route.
  SheetsApi(std::string metadata, std::string values, std::string range) {
    const std::string root = "/v4/spreadsheets/" + std::string(kSheet);
    server_.route("GET", root, authorized(fixture(metadata)));
    server_.route("GET", root + "/values/" + range, authorized(fixture(values)));
  }

  // Points both sign-in and sheet reads at loopback servers. The endpoint and this object must
  // stay alive while the options are in use.
  SheetsOptions options(const morv_test::GoogleTokenEndpoint& endpoint) const {
    SheetsOptions options;
    options.token_uri = endpoint.url();
    options.sheets_root = server_.base_url();
    return options;
  }
  FakeHttpServer& server() { return server_; }

 private:
  static morv_test::Handler authorized(Reply reply) {
    // The reply is captured by value because the handler runs long after the constructor's
    // arguments are gone.
    return [reply](const RecordedRequest& request) {
      if (request.header("Authorization") != "Bearer ya29.token-1")
        return fixture("error-spreadsheet-not-found-404", 401);
      return reply;
    };
  }

  FakeHttpServer server_;
};

std::vector<Json> load(const SheetsOptions& options, const std::string& worksheet_id = "0") {
  return platform::google_genai::load_gsheets(
      kEmail, morv_core::SecretString(morv_test::service_account_key_pem()), kSheet, worksheet_id,
      options);
}

TEST(LoadGsheets, SignsInReadsTheWorksheetByIdAndPadsRows) {
  morv_test::GoogleTokenEndpoint endpoint;
  // The id 1507121383 is looked up in the metadata of two sheets and must lead to 'finances', the
  // one sheet whose values are served.
  SheetsApi api("spreadsheet-metadata-two-sheets", "values-ragged-rows", "%27finances%27");
  const std::vector<Json> rows = load(api.options(endpoint), "1507121383");

  ASSERT_EQ(endpoint.claims().size(), 1u);
  const Json claims = endpoint.claims()[0];
  EXPECT_EQ(claims["iss"], kEmail);
  EXPECT_EQ(claims["aud"], endpoint.url());
  EXPECT_EQ(claims["scope"], "https://www.googleapis.com/auth/spreadsheets.readonly");
  // The assertion is valid for 3600 seconds, one hour from its issue time.
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 3600);
  EXPECT_EQ(endpoint.headers()[0], (Json{{"alg", "RS256"}, {"typ", "JWT"}}));

  const auto requests = api.server().requests();
  // One request for the metadata and one for the values, in that order, since the second needs the
  // title found by the first.
  ASSERT_EQ(requests.size(), 2u);
  // The metadata is asked for without cell contents, which come with the second request.
  EXPECT_EQ(requests[0].query, "includeGridData=false");
  // The blank row is no record; the short row is padded to the header.
  ASSERT_EQ(rows.size(), 2u);
  // Comparing the dumped text also fixes the order of the columns and shows that numbers such as
  // 1.45 stay strings.
  EXPECT_EQ(rows[0].dump(), R"({"A1":"1","B1":"b2","":"1.45","D1":""})");
  EXPECT_EQ(rows[1].dump(), R"({"A1":"A4","B1":"0.4","":"","D1":"4"})");
}

TEST(LoadGsheets, EmptyWorksheetsGiveNoRecords) {
  // A sheet with a header and no rows, and a range for which the service sends no values, both end
  // as an empty list and not as an error.
  for (const char* values : {"values-header-only", "values-empty-range-no-values"}) {
    morv_test::GoogleTokenEndpoint endpoint;
    SheetsApi api("spreadsheet-metadata-one-sheet", values, "%27Sheet1%27");
    EXPECT_TRUE(load(api.options(endpoint)).empty()) << values;
  }
}

TEST(LoadGsheets, RefusesWhatItCannotReadWithoutLosingCells) {
  // A record is keyed by column name, so two columns with one name could not both be kept; the
  // load stops and names the column.
  morv_test::GoogleTokenEndpoint endpoint;
  SheetsApi duplicates("spreadsheet-metadata-one-sheet", "values-duplicate-headers",
                       "%27Sheet1%27");
  EXPECT_EQ(morv_test::value_error_of([&] { load(duplicates.options(endpoint)); }),
            "The header row of the worksheet names the column 'faff' more than once.");

  morv_test::GoogleTokenEndpoint second;
  SheetsApi unknown("spreadsheet-metadata-one-sheet", "values-ragged-rows", "%27Sheet1%27");
  // The metadata lists one sheet and its id is not 42, so the load fails with a message that
  // quotes the id.
  EXPECT_EQ(morv_test::value_error_of([&] { load(unknown.options(second), "42"); }),
            "The spreadsheet has no worksheet with the id '42'.");

  // Needs no server, as the conversion works on the values alone. The header counts as row 1, so
  // the first data row is row 2, and its second cell falls in column B.
  EXPECT_EQ(morv_test::value_error_of([] {
              platform::google_genai::worksheet_records(Json{{"values", {{"a"}, {"1", "2"}}}});
            }),
            "Worksheet row 2 has a value in column B, which the header row does not name.");
}

TEST(LoadGsheets, ServiceRefusalsKeepTheirStatusAndNeverShowTheKey) {
  morv_test::GoogleTokenEndpoint endpoint;
  // Sign-in succeeds here and the spreadsheet read is what fails, so the 404 must come through as
  // NotFound with its status.
  FakeHttpServer missing;
  missing.route("GET", "/v4/spreadsheets/" + std::string(kSheet),
                fixture("error-spreadsheet-not-found-404", 404));
  SheetsOptions options;
  options.token_uri = endpoint.url();
  options.sheets_root = missing.base_url();
  auto error = morv_test::raised_error([&] { load(options); });
  EXPECT_EQ(error.class_path(), "google.genai.errors.NotFound");
  EXPECT_EQ(error.status_code(), 404);

  // An account whose key the endpoint does not know.
  endpoint.fail_next(Reply::json(
      {{"error", "invalid_grant"}, {"error_description", "Invalid JWT Signature."}}, 400));
  // This time the token request itself is refused, and its 400 with invalid_grant is raised as
  // Unauthenticated.
  auto refused = morv_test::raised_error([&] { load(options); });
  EXPECT_EQ(refused.class_path(), "google.genai.errors.Unauthenticated");
  const std::string key = morv_test::service_account_key_pem();
  // Takes 40 characters after the first line break, which lie in the key body below the PEM
  // header, and looks for them in the error text.
  const std::string key_line = key.substr(key.find('\n') + 1, 40);
  EXPECT_EQ(std::string(refused.what()).find(key_line), std::string::npos);

  // Text that is no key at all is a ValueError raised on the client's side, not a service error.
  EXPECT_EQ(morv_test::value_error_of([&] {
              platform::google_genai::load_gsheets(kEmail, morv_core::SecretString("not a key"),
                                                   kSheet, "0", options);
            }),
            "Could not deserialize the service account private key.");
}

}  // namespace
