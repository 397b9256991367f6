/*
 * Turns CSV files, worksheets and credential files into the records, cells and errors that all
 * catalogs share. A CSV file is parsed into rows, and table_records then names the columns, pads
 * the rows, settles one kind per column and builds the records, in that order, because each step
 * relies on the one before. Cells are read from a record through _extract_string_data, so text and
 * mapping readers agree on what counts as not given. Error texts about credentials name the file's
 * members or a position, not the values.
 */
#include "morv_inference/catalog/catalog.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "morv_core/csv.hpp"
#include "morv_core/file_io.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/name_index.hpp"

namespace morv_inference::catalog {

namespace {

using morv_core::Json;

// The logger is made on first use, so it does not depend on the order in which static objects of
// other files are set up.
const morv_core::Logger& catalog_logger() {
  static const morv_core::Logger logger = morv_core::LoggerManager().get_logger("Catalog");
  return logger;
}

// --- CSV cells ---------------------------------------------------------------

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number as a table reader takes one: sign, digits with an
// optional fraction, optional exponent. Anything else ("0x1", "1,5", " 1")
// stays text.
bool looks_numeric(std::string_view text, bool& integral) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    ++i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and a lone sign
  // fail.
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) {
    ++i;
    ++digits;
  }
  // Describes the form of the number and means something only when the function returns true.
  integral = true;
  if (i < text.size() && text[i] == '.') {
    integral = false;
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0)
    return false;
  // An exponent makes the number floating even when its value is whole, as in "1e3". An "e"
  // without digits after it makes the cell text.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    integral = false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
      ++i;
      ++exponent_digits;
    }
    if (exponent_digits == 0)
      return false;
  }
  return i == text.size();
}

std::optional<std::int64_t> as_int64(const std::string& text) {
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    // std::stoll stops quietly at the first character it cannot use, so a partly read text is
    // refused here. Text without digits or out of range makes it throw, which ends in the same
    // empty result.
    if (used == text.size())
      return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

enum class ColumnKind { kText, kInteger, kFloat };

// Picks one kind for a whole column, so its cells do not mix numbers and text. Cells "1" and "2"
// give integers, "1" and "" give floats, and "1" and "x" give text. Row 0 is the header and is
// skipped; every row must already be padded to the header's width, since cells are indexed
// directly.
ColumnKind column_kind(const std::vector<morv_core::CsvRow>& rows, std::size_t column) {
  bool any_number = false;
  bool all_integers = true;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::string& cell = rows[r][column];
    if (cell.empty()) {
      all_integers = false;  // NaN has no integer form
      continue;
    }
    bool integral = false;
    if (!looks_numeric(cell, integral))
      return ColumnKind::kText;
    // A whole number beyond 64 bits, such as 9223372036854775808, turns the column to floats
    // instead of failing.
    if (integral && !as_int64(cell))
      integral = false;
    any_number = true;
    all_integers = all_integers && integral;
  }
  // A column with only empty cells, or with no data rows, ends up here.
  if (!any_number)
    return ColumnKind::kText;
  return all_integers ? ColumnKind::kInteger : ColumnKind::kFloat;
}

Json typed_cell(const std::string& cell, ColumnKind kind) {
  // Comes before the switch because an empty cell is NaN in a text column too; not_given later
  // recognises it.
  if (cell.empty())
    return std::numeric_limits<double>::quiet_NaN();
  switch (kind) {
    case ColumnKind::kInteger:
      // The optional holds a value here: column_kind answers kInteger only after as_int64 has
      // succeeded on each cell of the column.
      return *as_int64(cell);
    case ColumnKind::kFloat:
      return std::stod(cell);
    case ColumnKind::kText:
      break;
  }
  return cell;
}

// Column names as a table reader gives them: a blank one becomes
// "Unnamed: <index>", a repeated one "<name>.<n>", so no cell is lost.
// Each base remembers the first suffix not yet tried, so a header that
// repeats one name many times is not searched from ".1" again each time: a
// suffix passed over was taken, and names are never given back.
std::vector<std::string> column_names(const morv_core::CsvRow& header) {
  std::vector<std::string> names;
  names.reserve(header.size());
  // Keyed: the header is outside text, and the standard hash lets anyone
  // write names that all land in one bucket.
  std::unordered_set<std::string, morv_core::KeyedNameHash, std::equal_to<>> seen;
  std::unordered_map<std::string, std::size_t, morv_core::KeyedNameHash, std::equal_to<>>
      next_suffix;
  for (std::size_t i = 0; i < header.size(); ++i) {
    // The index counts from 0, so a blank third column becomes "Unnamed: 2".
    std::string base = header[i].empty() ? "Unnamed: " + std::to_string(i) : header[i];
    std::string name = base;
    if (seen.count(name) != 0) {
      // try_emplace leaves an existing counter alone, so the search goes on where it stopped. The
      // header a, a, a.1, a gives a, a.1, a.1.1, a.2: the third name is itself taken and starts a
      // count of its own.
      std::size_t& n = next_suffix.try_emplace(base, 1).first->second;
      do {
        name = base + "." + std::to_string(n++);
      } while (seen.count(name) != 0);
    }
    seen.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

// The names differ (see column_names), so members are appended without the
// search for an existing name that setting one by name makes, which would
// make a row quadratic in its columns.
CatalogRecord table_record(const std::vector<std::string>& names, const morv_core::CsvRow& row,
                           const std::vector<ColumnKind>& kinds) {
  CatalogRecord record(Json::value_t::object);
  auto& members = record.get_ref<Json::object_t&>();
  members.reserve(names.size());
  // Needs row and kinds to be as long as names, which table_records sees to before calling.
  for (std::size_t c = 0; c < names.size(); ++c)
    members.emplace_back(names[c], typed_cell(row[c], kinds[c]));
  return record;
}

std::vector<CatalogRecord> table_records(std::vector<morv_core::CsvRow> rows) {
  // Also keeps rows[0] and the later rows.size() - 1 valid. A file with only a header passes and
  // gives no records.
  if (rows.empty())
    throw morv_core::ValueError("No columns to parse from file");
  const std::vector<std::string> names = column_names(rows[0]);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // Must run before the resize, which would silently drop the surplus cells. Row numbers in the
    // message start at 1 for the first row after the header.
    if (rows[r].size() > names.size()) {
      throw morv_core::ValueError("Error tokenizing data: expected " +
                                  std::to_string(names.size()) + " fields in data row " +
                                  std::to_string(r) + ", saw " + std::to_string(rows[r].size()));
    }
    // A short row gains empty cells, which become NaN. One such cell is enough to turn a column of
    // integers into floats.
    rows[r].resize(names.size());
  }
  std::vector<ColumnKind> kinds;
  for (std::size_t c = 0; c < names.size(); ++c)
    kinds.push_back(column_kind(rows, c));
  std::vector<CatalogRecord> records;
  records.reserve(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r)
    records.push_back(table_record(names, rows[r], kinds));
  return records;
}

// --- credential file -----------------------------------------------------------

// The parser's own text quotes what it last read, which may be key material:
// only the place is kept.
std::string json_problem(const morv_core::JSONDecodeError& error) {
  const std::string text = error.what();
  const std::size_t at = text.find("at line ");
  const std::size_t end = at == std::string::npos ? at : text.find(':', at);
  if (at != std::string::npos && end != std::string::npos)
    return "the content is not valid JSON (" + text.substr(at, end - at) + ").";
  return "the content is not valid JSON.";
}

// An absent member and a null one both give no value, while an empty text is returned as it is, so
// the caller has to test for it.
std::optional<std::string> text_member(const Json& object, std::string_view name) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null())
    return std::nullopt;
  if (!found->is_string())
    throw morv_core::ValueError("The credential file's " + morv_core::py_repr_str(name) +
                                " is not text.");
  return found->get<std::string>();
}

std::pair<std::string, morv_core::SecretString> read_credential_file(const std::string& path) {
  Json info;
  try {
    info = morv_core::parse_json(morv_core::read_file(path));
  } catch (const morv_core::JSONDecodeError& error) {
    // A plain throw, not a nested one: nesting would hand the parser's own text on to whoever
    // walks the chain of errors.
    throw morv_core::ValueError(json_problem(error));
  }
  if (!info.is_object())
    throw morv_core::ValueError("The credential file does not hold a JSON object.");
  std::optional<std::string> email = text_member(info, "client_email");
  std::optional<std::string> key = text_member(info, "private_key");
  if (!email || email->empty() || !key || key->empty())
    throw morv_core::ValueError("The credential file is missing 'client_email' or 'private_key'.");
  return {std::move(*email), morv_core::SecretString(std::move(*key))};
}

}  // namespace

std::string CatalogSupport::joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty())
      text += ", ";
    text += name;
  }
  return text;
}

bool CatalogSupport::not_given(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case Json::value_t::boolean:
      return !value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // An unsigned value too large for int64 wraps to a negative number, which is still not zero,
      // so it counts as given.
      return value.get<std::int64_t>() == 0;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      // NaN compares unequal to everything, zero included, so it needs its own test.
      return number == 0.0 || std::isnan(number);
    }
    case Json::value_t::array:
    case Json::value_t::object:
      return value.empty();
    default:
      return false;
  }
}

Json CatalogSupport::_extract_string_data(const CatalogRecord& data, std::string_view key) {
  auto found = data.find(key);
  // An absent column becomes null, so the not_given test below covers both cases.
  const Json value = found == data.end() ? Json() : *found;
  // Only this exact spelling counts as not given; "NaN" or "NAN" stays text.
  if (value.is_string() && value.get_ref<const std::string&>() == "nan")
    return "";
  if (not_given(value))
    return "";
  return value;
}

Json CatalogSupport::_extract_dict_data(const CatalogRecord& data, std::string_view key) {
  auto found = data.find(key);
  // A mapping has to be taken before _extract_string_data, whose result would be refused below for
  // not being text.
  if (found != data.end() && found->is_object())
    return *found;
  const Json cell = _extract_string_data(data, key);
  if (!cell.is_string()) {
    throw morv_core::TypeError("the JSON object must be str, bytes or bytearray, not " +
                               std::string(morv_core::py_type_name(cell)));
  }
  try {
    // The result is whatever the text holds: "[1]" gives a list, so a caller that needs an object
    // must check. Empty text, the form of a cell not given, ends in the handler as an empty
    // object.
    return morv_core::parse_json(cell.get_ref<const std::string&>());
  } catch (const morv_core::JSONDecodeError&) {
    return Json::object();
  }
}

void CatalogSupport::_validate_columns(const CatalogRecord& data, const ColumnSet& required_columns,
                                       const ColumnSet& optional_columns) {
  check_record(data);
  std::vector<std::string> missing;
  // Gathers every missing column before throwing, so one error names them all, in the sorted order
  // of the set. The throw comes before the extra columns are looked at, so a record that fails
  // here logs no warning.
  for (const std::string& column : required_columns) {
    if (!data.contains(column))
      missing.push_back(column);
  }
  if (!missing.empty())
    throw morv_core::ValueError("Missing required columns: " + joined(missing));
  std::vector<std::string> named;
  std::size_t extra = 0;
  for (const auto& [column, cell] : data.items()) {
    if (required_columns.count(column) != 0 || optional_columns.count(column) != 0)
      continue;
    if (named.size() < kNamedExtraColumns)
      named.push_back(column);
    // Counts past the cap on names: with 12 extra columns the line names 10 and ends in "and 2
    // more (12 in all)".
    ++extra;
  }
  if (extra == 0)
    return;
  std::string message = "Ignoring extra columns: " + joined(named);
  if (extra > named.size()) {
    message += " and " + std::to_string(extra - named.size()) + " more (" + std::to_string(extra) +
               " in all)";
  }
  catalog_logger().warning(message);
}

std::pair<std::string, morv_core::SecretString> CatalogSupport::_get_gsheets_credentials(
    const std::optional<std::string>& credential_file_path,
    const std::optional<std::string>& client_email,
    const std::optional<morv_core::SecretString>& private_key) {
  // An empty path counts as no path. Once a file is named, a failure to read it is an error, with
  // no fallback to the email and key passed in.
  if (credential_file_path && !credential_file_path->empty()) {
    try {
      return read_credential_file(*credential_file_path);
    } catch (const std::exception& error) {
      // Must be called inside the handler, since it attaches the exception being handled as the
      // cause.
      std::throw_with_nested(
          morv_core::ValueError("Error reading credential file: " + std::string(error.what())));
    }
  }
  if (!client_email || client_email->empty() || !private_key || private_key->empty())
    throw morv_core::ValueError(
        "Authentication failed: 'client_email' and 'private_key' are required.");
  return {*client_email, *private_key};
}

std::vector<CatalogRecord> CatalogSupport::csv_records(const std::string& csv_path) {
  return table_records(morv_core::parse_csv(morv_core::read_file(csv_path)));
}

std::vector<CatalogRecord> CatalogSupport::gsheets_records(const GsheetsSource& source) {
  // Credentials are settled first, so incomplete ones raise an error before load_gsheets is
  // called.
  auto [email, key] = _get_gsheets_credentials(source.credential_file_path, source.client_email,
                                               source.private_key);
  return platform::google_genai::load_gsheets(email, key, source.sheet_id, source.worksheet_id,
                                              source.service);
}

// An absent or empty cell reads as empty text and raises nothing, so whether a column must exist
// is left to _validate_columns. A cell holding 5 raises, while 0 counts as not given and reads as
// empty.
std::string CatalogSupport::text_cell(const CatalogRecord& data, std::string_view key) {
  const Json cell = _extract_string_data(data, key);
  if (!cell.is_string()) {
    throw morv_core::TypeError("The " + morv_core::py_repr_str(key) + " cell must hold text, not " +
                               std::string(morv_core::py_type_name(cell)) + ".");
  }
  return cell.get<std::string>();
}

void CatalogSupport::throw_missing_component(std::string_view catalog, std::string_view name) {
  const std::string quoted = morv_core::py_repr_str(name);
  try {
    // Thrown only to be caught just below: std::throw_with_nested needs an exception in flight to
    // attach, and so the AttributeError carries the KeyError as its cause.
    throw morv_core::KeyError(quoted);
  } catch (const morv_core::KeyError& lookup) {
    std::throw_with_nested(
        morv_core::AttributeError("The " + std::string(catalog) + " has no " + quoted +
                                  " component. Error message: " + lookup.what()));
  }
}

void CatalogSupport::throw_bad_name(std::string_view catalog, const Json& name) {
  // The message gives the type of the name, not its value, as the value comes from a cell.
  throw schema::ValidationError(
      catalog, "components",
      "component names should be valid strings, got " + std::string(morv_core::py_type_name(name)));
}

void CatalogSupport::throw_null_component(std::string_view catalog, std::string_view name) {
  throw schema::ValidationError(catalog, "components",
                                "the component " + morv_core::py_repr_str(name) + " is None");
}

// Runs first in _validate_columns, so a list or a plain text gets this message instead of a report
// of missing columns.
void CatalogSupport::check_record(const CatalogRecord& data) {
  if (!data.is_object()) {
    throw morv_core::TypeError("A catalog record must be a mapping of column names to cells, not " +
                               std::string(morv_core::py_type_name(data)) + ".");
  }
}

}  // namespace morv_inference::catalog
