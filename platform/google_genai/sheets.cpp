/*
 * Reads one worksheet of a spreadsheet into records, one JSON object per data row keyed by the
 * header row. `read_worksheet` makes two requests in a fixed order: the metadata, which turns the
 * worksheet id into a title, then the values of the range that title names. A token is fetched
 * before each of them and reaches the request through a header hook. `worksheet_records` needs
 * only the values answer and no connection, and `load_gsheets` runs the whole read for callers
 * outside a coroutine.
 */
#include "platform/google_genai/sheets.hpp"

#include <memory>
#include <set>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/python_repr.hpp"
#include "platform/google_genai/credentials.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/google_genai/token_source.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/url.hpp"
#include "platform/provider/provider_exchange.hpp"
#include "platform/provider/request_builder.hpp"

namespace platform::google_genai {

namespace {

using morv_core::Json;

// "A".."Z", "AA".. as the sheet labels its columns, for messages.
std::string column_label(std::size_t index) {
  std::string label;
  // Base 26 without a zero digit, hence the n - 1 in each step. Index 25 gives "Z"; index 27
  // starts with n = 28, writes "B", goes on with n = 1 and puts "A" before it: "AB".
  for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26)
    label.insert(label.begin(), static_cast<char>('A' + (n - 1) % 26));
  return label;
}

Json json_body(const http::HttpResponse& response, std::string_view what) {
  // Any JSON kind is let through here; the callers test for the shape they need.
  try {
    return morv_core::parse_json(response.body);
  } catch (const std::exception&) {
    throw malformed_response_error("The Sheets API answered " + std::string(what) +
                                   " with a body that is not JSON.");
  }
}

// The range that names a whole worksheet: its title in single quotes, inner
// quotes doubled, so titles with blanks or "!" stay one range.
std::string title_range(std::string_view title) {
  std::string range = "'";
  // The title Bob's becomes 'Bob''s'.
  for (char c : title) {
    range.push_back(c);
    if (c == '\'')
      range.push_back('\'');
  }
  return range + "'";
}

std::string worksheet_title(const Json& metadata, const std::string& worksheet_id) {
  const Json* sheets =
      metadata.is_object() && metadata.contains("sheets") && metadata["sheets"].is_array()
          ? &metadata["sheets"]
          : nullptr;
  if (sheets == nullptr)
    throw malformed_response_error("The spreadsheet metadata holds no list of sheets.");
  for (const Json& sheet : *sheets) {
    // A sheet entry without usable properties is skipped, not refused, so a worksheet described
    // that way ends in the "no worksheet" error below.
    const Json properties = sheet.is_object() ? sheet.value("properties", Json()) : Json();
    if (!properties.is_object())
      continue;
    const Json id = properties.value("sheetId", Json());
    const Json title = properties.value("title", Json());
    // The ids are compared as text: the number 0 matches "0" but not "00".
    if (id.is_number_integer() && title.is_string() &&
        std::to_string(id.get<std::int64_t>()) == worksheet_id) {
      return title.get<std::string>();
    }
  }
  throw morv_core::ValueError("The spreadsheet has no worksheet with the id " +
                              morv_core::py_repr_str(worksheet_id) + ".");
}

// Every cell ends up as a string: 12 becomes "12", true becomes "true" and null the empty text.
Json cell_text(const Json& cell) {
  return cell.is_string() ? cell : Json(cell.is_null() ? std::string() : cell.dump());
}

// A row with no cells is blank as well, since the loop finds nothing against it.
bool blank_row(const Json& row) {
  for (const Json& cell : row) {
    if (!(cell.is_string() && cell.get<std::string>().empty()))
      return false;
  }
  return true;
}

// `path` and `what` are views and the client and builder are references, so all of them must
// outlive the wait. The callers await in the same expression, which keeps their temporary strings
// alive.
boost::asio::awaitable<Json> get_json(http::HttpClient& client,
                                      const provider::RequestBuilder& requests,
                                      std::string_view path, http::QueryParams query,
                                      std::string_view what) {
  http::HttpRequest request =
      requests.build("GET", path, std::move(query), Json(), provider::RequestOptions(), false);
  const provider::ProviderErrors errors{&status_error};
  const http::HttpResponse response =
      co_await provider::send_checked(client, std::move(request), errors);
  co_return json_body(response, what);
}

}  // namespace

std::vector<Json> worksheet_records(const Json& values) {
  std::vector<Json> records;
  // An object without "values" is taken as an empty worksheet and gives no records; an answer that
  // is no object becomes null and is refused below.
  const Json rows = values.is_object() ? values.value("values", Json::array()) : Json();
  if (!rows.is_array())
    throw malformed_response_error("The worksheet values are not a list of rows.");
  if (rows.empty())
    return records;
  std::vector<std::string> header;
  std::set<std::string> seen;
  for (const Json& cell : rows[0]) {
    std::string name = cell_text(cell).get<std::string>();
    // Names are compared after conversion to text, so the number 1 and the text "1" clash, and so
    // do two empty header cells.
    if (!seen.insert(name).second) {
      throw morv_core::ValueError("The header row of the worksheet names the column " +
                                  morv_core::py_repr_str(name) + " more than once.");
    }
    header.push_back(std::move(name));
  }
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const Json& row = rows[r];
    if (!row.is_array())
      throw malformed_response_error("The worksheet values are not a list of rows.");
    // Tested before the width, so a row of empty texts longer than the header is skipped and
    // raises nothing.
    if (blank_row(row))
      continue;
    if (row.size() > header.size()) {
      // `r` counts from 0 and the sheet from 1, so the first data row, r = 1, is reported as row
      // 2. With three header names the first unnamed column has index 3, "D".
      throw morv_core::ValueError("Worksheet row " + std::to_string(r + 1) +
                                  " has a value in column " + column_label(header.size()) +
                                  ", which the header row does not name.");
    }
    // The header's names differ, so members are appended without the search
    // for an existing name that setting one by name makes (quadratic in the
    // columns).
    Json record(Json::value_t::object);
    auto& members = record.get_ref<Json::object_t&>();
    members.reserve(header.size());
    // A row may be shorter than the header, and its missing cells become empty texts: under the
    // names a, b, c the row ["1"] gives {"a": "1", "b": "", "c": ""}.
    for (std::size_t c = 0; c < header.size(); ++c)
      members.emplace_back(header[c], c < row.size() ? cell_text(row[c]) : Json(std::string()));
    records.push_back(std::move(record));
  }
  return records;
}

boost::asio::awaitable<std::vector<Json>> read_worksheet(std::string client_email,
                                                         morv_core::SecretString private_key,
                                                         std::string sheet_id,
                                                         std::string worksheet_id,
                                                         SheetsOptions options) {
  http::ClientOptions client_options;
  client_options.timeout = options.timeout;
  client_options.tls = options.tls;
  // Shared, because the token source uses the same client as the two reads below.
  auto client = std::make_shared<http::HttpClient>(std::move(client_options));

  ServiceAccountCredentials account;
  account.client_email = std::move(client_email);
  account.private_key = std::move(private_key);
  account.token_uri = options.token_uri;
  TokenSourceOptions token_options;
  token_options.scope = std::string(kSpreadsheetsReadonlyScope);
  token_options.timeout = options.timeout;
  ServiceAccountTokenSource tokens(std::move(account), client, std::move(token_options));
  // The hook reads the token of the moment: each request fetches it first,
  // so one that expired between the two requests is renewed.
  morv_core::SecretString token;
  // The hook holds `token` by reference: assigning a new one changes the next request without a
  // new builder, and `token` has to be declared first so that it outlives `requests`.
  const provider::RequestBuilder requests(
      options.sheets_root, options.timeout, {}, [&token](http::Headers& headers) {
        headers.set("Authorization", "Bearer " + token.reveal());
      });

  const std::string spreadsheet = "v4/spreadsheets/" + http::path_escape(sheet_id);
  http::QueryParams metadata_query;
  metadata_query.emplace_back("includeGridData", "false");
  token = co_await tokens.token();
  const Json metadata = co_await get_json(*client, requests, spreadsheet, std::move(metadata_query),
                                          std::string("the metadata"));
  const std::string title = worksheet_title(metadata, worksheet_id);
  // Quoted first, as part of the range, and escaped afterwards for the URL; the other way round
  // the percent signs would become part of the title.
  const std::string values_path = spreadsheet + "/values/" + http::path_escape(title_range(title));
  token = co_await tokens.token();
  const Json values = co_await get_json(*client, requests, values_path, http::QueryParams(),
                                        std::string("the values"));
  // No request follows: `values` is a tree of its own and needs no open client.
  client->close();
  co_return worksheet_records(values);
}

std::vector<Json> load_gsheets(const std::string& client_email,
                               const morv_core::SecretString& private_key,
                               const std::string& sheet_id, const std::string& worksheet_id,
                               const SheetsOptions& options) {
  // The lambda captures by reference, but `read_worksheet` takes its parameters by value, so the
  // coroutine holds its own copies once called.
  return morv_core::run_sync(
      [&] { return read_worksheet(client_email, private_key, sheet_id, worksheet_id, options); });
}

}  // namespace platform::google_genai
