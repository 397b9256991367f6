// Reads one Google Sheets worksheet as records, signed in as a service account.
//
//   std::vector<Json> rows = platform::google_genai::load_gsheets(
//       "reader@project.iam.gserviceaccount.com", private_key, sheet_id, "0");
//   // {{"name": "a", "model_id": "openai/gpt-5-nano", ...}, ...}
//
// The account signs an RS256 JWT-bearer assertion for the read-only Sheets
// scope (jwt.hpp) and trades it at the token endpoint for an access token;
// the spreadsheet's metadata turns the worksheet id (the number after "gid="
// in the sheet's address) into its title, and the values of that title are
// read as Google formats them: every cell is text, a blank cell is "". The
// first row names the columns; every later row becomes one JSON object keyed
// by those names, in sheet order. Google leaves out a row's trailing blank
// cells, so each row is padded to the header; a row left blank is no record.
//
// `SheetsOptions` says where the exchange and the reads go (Google's own
// endpoints unless set, e.g. to loopback servers in tests) and bounds each
// network step. `load_gsheets` runs on a private io_context and so must not
// be called from a thread that runs one; `read_worksheet` is its awaitable
// form.
//
// Throws: `platform::RawProviderError` for a refused token exchange
// (errors.hpp's `token_error`), an answer of 400 or more from the Sheets API
// (`status_error`, e.g. "google.genai.errors.NotFound" for an unknown
// spreadsheet), an answer that is not the JSON the API documents, or a
// transport failure; `morv_core::ValueError` for an unreadable private key, a
// worksheet id the spreadsheet does not hold, a header row that names a
// column twice, or a cell beyond the last named column. No message or log
// line carries the key, the assertion or the token.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/http/tls_options.hpp"

namespace platform::google_genai {

inline constexpr std::string_view kSpreadsheetsReadonlyScope =
    "https://www.googleapis.com/auth/spreadsheets.readonly";
inline constexpr std::string_view kGoogleTokenUri = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kSheetsApiRoot = "https://sheets.googleapis.com";

struct SheetsOptions {
  // Also the audience of the signed assertion.
  std::string token_uri = std::string(kGoogleTokenUri);
  // Scheme and authority the "/v4/spreadsheets/..." paths are appended to.
  std::string sheets_root = std::string(kSheetsApiRoot);
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  http::TlsOptions tls = {};
};

boost::asio::awaitable<std::vector<morv_core::Json>> read_worksheet(
    std::string client_email, morv_core::SecretString private_key, std::string sheet_id,
    std::string worksheet_id, SheetsOptions options = {});

std::vector<morv_core::Json> load_gsheets(const std::string& client_email,
                                          const morv_core::SecretString& private_key,
                                          const std::string& sheet_id,
                                          const std::string& worksheet_id,
                                          const SheetsOptions& options = {});

// The records of a values answer's rows (the header first), as above.
std::vector<morv_core::Json> worksheet_records(const morv_core::Json& values);

}  // namespace platform::google_genai
