// The base of every catalog: named components of one type, built from
// catalog records given in memory, read from a CSV file or read from a Google
// Sheets worksheet.
//
//   auto catalog = PromptBuilderCatalog::from_csv("prompts.csv");
//   auto builder = catalog.get("answer_question");
//   for (const auto& [name, component] : catalog.components()) std::cout << name << "\n";
//
// A catalog record is one JSON object from column name to cell. Every source
// yields records in order; the concrete catalog's `_init_component` turns
// each into a name and a component, and a later record with a name already
// seen replaces that component at the earlier one's position. The first
// record that fails ends the load and no catalog is made.
//
// A catalog source is configuration the application trusts, as it trusts
// its own code: a record chooses the model, the provider's address (a base
// URL, an endpoint) and where credentials are read from, so whoever may edit
// the CSV file or the worksheet may send prompts and keys wherever they like.
// Load catalogs only from sources edited by people who may do that. Cells
// never run code: an "obj:" reference names an entry of the registry the
// application passes in, and nothing is loaded by a name written in a cell.
//
// Cells. A cell is not given when it is absent, null, empty text, false, the
// number zero, an empty list or mapping, a NaN or the text "nan". A CSV file's
// empty cell arrives as NaN; a column whose every non-empty cell is a number
// arrives as numbers (integers when every cell is one, else floating values,
// as a column with empty cells always is); every other cell as text.
// Worksheet cells arrive as Google formats them, as text.
//
// Loading is synchronous. `from_gsheets` waits for the worksheet on a
// private io_context, so it refuses to run on a thread that is running one;
// a coroutine awaits `platform::google_genai::read_worksheet` (after
// `_get_gsheets_credentials`) and hands the rows to `from_records`.
//
// Secrets. Messages and log lines name columns, keys and files, never a cell
// that may hold a credential, and never a private key.
//
// Errors: ValueError "Missing required columns: <names>" for a record without
// a required column (extra columns only log "Ignoring extra columns: <names>"
// on the "Catalog" logger, naming the first `kNamedExtraColumns` and then how
// many more there are, so a wide sheet makes one short line); the credential
// errors of `from_gsheets` ("Error reading credential file: ...",
// "Authentication failed: 'client_email' and 'private_key' are required.");
// `schema::ValidationError` for a component name that is not text or a null component;
// AttributeError "The <Catalog> has no '<name>' component. Error message: '<name>'" from `get`;
// TypeError for a JSON cell that is neither text nor a mapping; the CSV reader's and the Sheets
// reader's errors unchanged.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/schema/record.hpp"
#include "platform/google_genai/sheets.hpp"

namespace morv_inference::catalog {

// One flat JSON object from column name to cell.
using CatalogRecord = morv_core::Json;
// What "obj:" references may name: JSON values or typed objects, by key.
using CatalogObjects = morv_core::Kwargs;
using ColumnSet = std::set<std::string, std::less<>>;

// How many extra columns the warning about them names before it only counts.
inline constexpr std::size_t kNamedExtraColumns = 10;

// An insertion-ordered map from name to value; setting a name already
// present replaces its value in place.
template <class V>
class NamedMap {
 public:
  using Entry = std::pair<std::string, V>;

  void set(std::string name, V value) {
    for (Entry& entry : entries_) {
      if (entry.first == name) {
        entry.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::move(name), std::move(value));
  }
  const V* find(std::string_view name) const {
    for (const Entry& entry : entries_) {
      if (entry.first == name)
        return &entry.second;
    }
    return nullptr;
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

template <class T>
using Components = NamedMap<std::shared_ptr<T>>;

// Where `from_gsheets` reads. The credential file, when named, wins outright
// over `client_email` and `private_key`.
struct GsheetsSource {
  std::string sheet_id;
  std::string worksheet_id = "0";
  std::optional<std::string> credential_file_path;
  std::optional<std::string> client_email;
  std::optional<morv_core::SecretString> private_key;
  // Token endpoint and Sheets root: Google's unless set.
  platform::google_genai::SheetsOptions service = {};
};

// What every catalog shares, apart from its component type.
class CatalogSupport {
 public:
  // The cell, or empty text when it is not given; a given value unchanged.
  static morv_core::Json _extract_string_data(const CatalogRecord& data, std::string_view key);
  // A copy of a mapping cell, else the JSON value of the cell's text (an
  // empty object for text that is not JSON or a cell not given); TypeError
  // for a given cell that is neither.
  static morv_core::Json _extract_dict_data(const CatalogRecord& data, std::string_view key);
  static void _validate_columns(const CatalogRecord& data, const ColumnSet& required_columns = {},
                                const ColumnSet& optional_columns = {});
  static std::pair<std::string, morv_core::SecretString> _get_gsheets_credentials(
      const std::optional<std::string>& credential_file_path,
      const std::optional<std::string>& client_email,
      const std::optional<morv_core::SecretString>& private_key);

  // The records of a CSV file: one per data row, every column of the file.
  static std::vector<CatalogRecord> csv_records(const std::string& csv_path);
  // The records of a worksheet, credentials settled first.
  static std::vector<CatalogRecord> gsheets_records(const GsheetsSource& source);

  // True when the cell counts as not given.
  static bool not_given(const morv_core::Json& value);
  // A text cell read with `_extract_string_data`; TypeError naming the
  // column (not the value) when a given cell is not text.
  static std::string text_cell(const CatalogRecord& data, std::string_view key);
  // "a, b": names as the catalog's messages list them.
  static std::string joined(const std::vector<std::string>& names);

 protected:
  [[noreturn]] static void throw_missing_component(std::string_view catalog, std::string_view name);
  [[noreturn]] static void throw_bad_name(std::string_view catalog, const morv_core::Json& name);
  [[noreturn]] static void throw_null_component(std::string_view catalog, std::string_view name);
  static void check_record(const CatalogRecord& data);
};

// `Derived` is the concrete catalog, which provides `kClassName`, a
// constructor from `Components<T>` and the static
// `_init_component(const CatalogRecord&, const CatalogObjects&)` returning
// the name (a JSON text) and the component.
template <class Derived, class T>
class BaseCatalog : public CatalogSupport {
 public:
  using Component = T;
  using ComponentMap = Components<T>;

  explicit BaseCatalog(ComponentMap components = {}) : components_(std::move(components)) {
    for (const auto& [name, component] : components_) {
      if (!component)
        throw_null_component(Derived::kClassName, name);
    }
  }

  const ComponentMap& components() const noexcept { return components_; }

  // The component stored under `name`.
  std::shared_ptr<T> get(std::string_view name) const {
    if (const auto* component = components_.find(name))
      return *component;
    throw_missing_component(Derived::kClassName, name);
  }

  static Derived from_records(const std::vector<CatalogRecord>& records,
                              const CatalogObjects& objects = {}) {
    return Derived::_build_catalog(records, objects);
  }
  static Derived from_csv(const std::string& csv_path, const CatalogObjects& objects = {}) {
    return Derived::_build_catalog(csv_records(csv_path), objects);
  }
  static Derived from_gsheets(const GsheetsSource& source, const CatalogObjects& objects = {}) {
    return Derived::_build_catalog(gsheets_records(source), objects);
  }

  static Derived _build_catalog(const std::vector<CatalogRecord>& data_list,
                                const CatalogObjects& objects = {}) {
    NamedMap<std::shared_ptr<T>> components;
    for (const CatalogRecord& data : data_list) {
      auto [name, component] = Derived::_init_component(data, objects);
      components.set(component_name(name), std::move(component));
    }
    return Derived(std::move(components));
  }

 protected:
  static std::string component_name(const morv_core::Json& name) {
    if (!name.is_string())
      throw_bad_name(Derived::kClassName, name);
    return name.get<std::string>();
  }

 private:
  ComponentMap components_;
};

}  // namespace morv_inference::catalog
