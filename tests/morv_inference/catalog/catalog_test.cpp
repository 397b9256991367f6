#include "morv_inference/catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/catalog/prompt_builder_catalog.hpp"
#include "morv_inference/schema/record.hpp"
#include "tests/morv_inference/catalog/catalog_support.hpp"
#include "tests/support/colliding_names.hpp"
#include "tests/support/error_message.hpp"

namespace {

using morv_core::Json;
using morv_core::LogCapture;
using morv_core::LogLevel;
using morv_inference::catalog::CatalogSupport;
using morv_inference::catalog::PromptBuilderCatalog;
using morv_test::TempFile;
using morv_test::value_error_of;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

Json prompt_record(Json name, std::string system, std::string user = "{query}") {
  return Json{{"name", std::move(name)}, {"system", system}, {"user", user}, {"kwargs", ""}};
}

TEST(ExtractStringData, GivesEmptyTextForCellsNotGivenAndOtherCellsUnchanged) {
  const Json record = {{"null", nullptr},   {"empty", ""},           {"zero", 0},
                       {"zero_float", 0.0}, {"false", false},        {"nan", kNaN},
                       {"nan_text", "nan"}, {"list", Json::array()}, {"map", Json::object()},
                       {"NaN_text", "NaN"}, {"spaced", " nan"},      {"number", 2.5},
                       {"text", "x"}};
  for (const char* key : {"absent", "null", "empty", "zero", "zero_float", "false", "nan",
                          "nan_text", "list", "map"}) {
    EXPECT_EQ(CatalogSupport::_extract_string_data(record, key), Json("")) << key;
  }
  EXPECT_EQ(CatalogSupport::_extract_string_data(record, "NaN_text"), Json("NaN"));
  EXPECT_EQ(CatalogSupport::_extract_string_data(record, "spaced"), Json(" nan"));
  EXPECT_EQ(CatalogSupport::_extract_string_data(record, "number"), Json(2.5));
  EXPECT_EQ(CatalogSupport::_extract_string_data(record, "text"), Json("x"));
}

TEST(ExtractDictData, ParsesTextCopiesMappingsAndRefusesOtherValues) {
  const Json record = {{"map", {{"a", 1}}},   {"object_text", R"({"b": [1, 2]})"},
                       {"array_text", "[1]"}, {"null_text", "null"},
                       {"not_json", "{oops"}, {"empty", ""},
                       {"nan", kNaN},         {"zero", 0},
                       {"number", 3},         {"list", Json::array({1})}};
  EXPECT_EQ(CatalogSupport::_extract_dict_data(record, "map"), (Json{{"a", 1}}));
  EXPECT_EQ(CatalogSupport::_extract_dict_data(record, "object_text"),
            (Json{{"b", Json::array({1, 2})}}));
  EXPECT_EQ(CatalogSupport::_extract_dict_data(record, "array_text"), Json::array({1}));
  EXPECT_TRUE(CatalogSupport::_extract_dict_data(record, "null_text").is_null());
  for (const char* key : {"not_json", "empty", "nan", "zero", "absent"}) {
    EXPECT_EQ(CatalogSupport::_extract_dict_data(record, key), Json::object()) << key;
  }
  EXPECT_EQ(value_error_of<morv_core::TypeError>(
                [&] { CatalogSupport::_extract_dict_data(record, "number"); }),
            "the JSON object must be str, bytes or bytearray, not int");
  EXPECT_EQ(value_error_of<morv_core::TypeError>(
                [&] { CatalogSupport::_extract_dict_data(record, "list"); }),
            "the JSON object must be str, bytes or bytearray, not list");
}

TEST(ValidateColumns, ReportsMissingColumnsFirstAndWarnsAboutExtraOnes) {
  LogCapture logs;
  const Json record = {{"name", ""}, {"extra", 1}};
  EXPECT_EQ(value_error_of([&] {
              CatalogSupport::_validate_columns(record, {"name", "user", "system"});
            }),
            "Missing required columns: system, user");
  EXPECT_TRUE(logs.records().empty());

  CatalogSupport::_validate_columns(record, {"name"});
  EXPECT_EQ(logs.messages(LogLevel::kWarning),
            std::vector<std::string>{"Ignoring extra columns: extra"});
  EXPECT_EQ(logs.records().at(0).logger, "Catalog");

  logs.clear();
  CatalogSupport::_validate_columns(record, {"name"}, {"extra"});
  EXPECT_TRUE(logs.records().empty());
}

TEST(ValidateColumns, AWideRecordNamesTheFirstExtraColumnsAndCountsTheRest) {
  LogCapture logs;
  Json record = {{"name", ""}};
  std::vector<std::string> named;
  for (int i = 0; i < 25; ++i) {
    record["extra_" + std::to_string(i)] = i;
    if (named.size() < morv_inference::catalog::kNamedExtraColumns)
      named.push_back("extra_" + std::to_string(i));
  }
  CatalogSupport::_validate_columns(record, {"name"});
  EXPECT_EQ(logs.messages(LogLevel::kWarning),
            std::vector<std::string>{"Ignoring extra columns: " + CatalogSupport::joined(named) +
                                     " and 15 more (25 in all)"});
}

TEST(BaseCatalog, KeepsFirstPositionsAndTheLastDuplicate) {
  LogCapture logs;
  auto catalog = PromptBuilderCatalog::from_records(
      {prompt_record("a", "first a"), prompt_record("b", "b"), prompt_record("a", "second a")});
  std::vector<std::string> names;
  for (const auto& [name, builder] : catalog.components())
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(catalog.get("a")->system_template(), "second a");
  EXPECT_TRUE(logs.records().empty());

  EXPECT_TRUE(PromptBuilderCatalog::from_records({}).components().empty());
}

TEST(BaseCatalog, AnEmptyNameIsAnOrdinaryKey) {
  auto catalog = PromptBuilderCatalog::from_records(
      {prompt_record(nullptr, "first"), prompt_record("", "second")});
  ASSERT_EQ(catalog.components().size(), 1u);
  EXPECT_EQ(catalog.get("")->system_template(), "second");
}

TEST(BaseCatalog, GetNamesTheCatalogAndKeepsTheFailedLookupAsCause) {
  auto catalog = PromptBuilderCatalog::from_records({prompt_record("a", "x")});
  try {
    catalog.get("missing");
    FAIL() << "no error";
  } catch (const morv_core::AttributeError& error) {
    EXPECT_STREQ(error.what(),
                 "The PromptBuilderCatalog has no 'missing' component. Error message: 'missing'");
    try {
      std::rethrow_if_nested(error);
      FAIL() << "no cause";
    } catch (const morv_core::KeyError& cause) {
      EXPECT_STREQ(cause.what(), "'missing'");
    }
  }
}

TEST(BaseCatalog, RefusesNamesThatAreNotTextAndNullComponents) {
  TempFile csv("name,system,user,kwargs\n1,a,b,\n2,c,d,\n");
  EXPECT_THROW(PromptBuilderCatalog::from_csv(csv.path()), morv_inference::schema::ValidationError);

  morv_inference::catalog::Components<morv_inference::prompt_builder::PromptBuilder> components;
  components.set("empty", nullptr);
  EXPECT_THROW(PromptBuilderCatalog{components}, morv_inference::schema::ValidationError);
}

TEST(CsvSource, ReadsRowsAsTypedCells) {
  TempFile csv(
      "\xEF\xBB\xBFname,count,ratio,notes,,dup,dup\r\n"
      "a,1,0.5,\"line one\r\nline \"\"two\"\", with comma\",x,1,2\r\n"
      "b,,2,plain,y,3,4\r\n"
      "c,3,,,z,5,6\r\n");
  const auto records = CatalogSupport::csv_records(csv.path());
  ASSERT_EQ(records.size(), 3u);
  const Json& first = records[0];
  EXPECT_EQ(first["name"], "a");
  // A column with an empty cell is a column of floating values, as NaN is one.
  EXPECT_TRUE(first["count"].is_number_float());
  EXPECT_EQ(first["count"], 1.0);
  EXPECT_EQ(first["ratio"], 0.5);
  EXPECT_EQ(first["notes"], "line one\r\nline \"two\", with comma");
  EXPECT_EQ(first["Unnamed: 4"], "x");
  EXPECT_EQ(first["dup"], 1);
  EXPECT_TRUE(first["dup"].is_number_integer());
  EXPECT_EQ(first["dup.1"], 2);
  EXPECT_TRUE(std::isnan(records[1]["count"].get<double>()));
  EXPECT_TRUE(std::isnan(records[2]["notes"].get<double>()));
  EXPECT_EQ(CatalogSupport::_extract_string_data(records[2], "notes"), Json(""));
}

TEST(CsvSource, RenamesRepeatedAndBlankColumnsAndKeepsTheirOrder) {
  TempFile csv("a,a.1,a,a,,a,a.1\n1,2,3,4,5,6,7\n");
  const auto records = CatalogSupport::csv_records(csv.path());
  ASSERT_EQ(records.size(), 1u);
  std::vector<std::string> names;
  std::vector<int> cells;
  for (const auto& [name, cell] : records[0].items()) {
    names.push_back(name);
    cells.push_back(cell.get<int>());
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"a", "a.1", "a.2", "a.3", "Unnamed: 4", "a.4", "a.1.1"}));
  EXPECT_EQ(cells, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

// Column names that share one value of the standard string hash: placed by
// that hash, naming the columns takes minutes.
TEST(CsvSource, NamesColumnsThatShareOneStandardHashInLinearTime) {
  const tests::CollidingNames names;
  std::string header;
  std::string row;
  for (std::size_t n = 0; n < names.size(); ++n) {
    header += "\"" + names.name(n) + "\",";  // quoted: a name may hold a comma
    row += "1,";
  }
  header += "\"" + names.name(0) + "\"\n";
  row += "2\n";
  TempFile csv(header + row);
  const auto records = CatalogSupport::csv_records(csv.path());
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].size(), names.size() + 1);
  EXPECT_EQ(records[0][names.name(0) + ".1"], 2);
  EXPECT_EQ(records[0][names.name(12345)], 1);
}

TEST(CsvSource, HeaderOnlyGivesNoRecordsAndBadFilesFail) {
  TempFile header_only("name,system,user,kwargs\r\n");
  EXPECT_TRUE(PromptBuilderCatalog::from_csv(header_only.path()).components().empty());

  TempFile too_wide("a,b\n1,2,3\n");
  EXPECT_EQ(value_error_of([&] { CatalogSupport::csv_records(too_wide.path()); }),
            "Error tokenizing data: expected 2 fields in data row 1, saw 3");
  EXPECT_THROW(CatalogSupport::csv_records("/nonexistent/catalog.csv"),
               morv_core::FileNotFoundError);
}

TEST(GsheetsCredentials, TheFileWinsAndEveryFaultIsNamedWithoutTheKey) {
  const std::string key =
      "-----BEGIN PRIVATE KEY-----\nPLANTEDKEYMATERIAL\n-----END PRIVATE KEY-----\n";
  TempFile good(Json{{"client_email", "file@x.iam"}, {"private_key", key}}.dump(), ".json");
  auto [email, secret] = CatalogSupport::_get_gsheets_credentials(
      good.path(), "direct@x.iam", morv_core::SecretString("direct"));
  EXPECT_EQ(email, "file@x.iam");
  EXPECT_EQ(secret.reveal(), key);

  TempFile no_key(Json{{"client_email", "file@x.iam"}}.dump(), ".json");
  EXPECT_EQ(value_error_of([&] {
              CatalogSupport::_get_gsheets_credentials(no_key.path(), "direct@x.iam",
                                                       morv_core::SecretString("direct"));
            }),
            "Error reading credential file: The credential file is missing 'client_email' or "
            "'private_key'.");

  TempFile array(R"([1, 2])", ".json");
  TempFile broken("{\"private_key\": " + key, ".json");
  for (const std::string& path : {array.path(), broken.path(), std::string("/nonexistent.json")}) {
    const std::string message = value_error_of(
        [&] { CatalogSupport::_get_gsheets_credentials(path, std::nullopt, std::nullopt); });
    EXPECT_EQ(message.rfind("Error reading credential file: ", 0), 0u) << message;
    EXPECT_EQ(message.find("PLANTED"), std::string::npos) << message;
  }

  auto [direct_email, direct_key] = CatalogSupport::_get_gsheets_credentials(
      "", "direct@x.iam", morv_core::SecretString("direct"));
  EXPECT_EQ(direct_email, "direct@x.iam");
  EXPECT_EQ(direct_key.reveal(), "direct");
  for (auto [email_arg, key_arg] :
       std::vector<std::pair<std::optional<std::string>, std::optional<morv_core::SecretString>>>{
           {std::nullopt, morv_core::SecretString("k")},
           {"e", std::nullopt},
           {"", morv_core::SecretString("k")},
           {"e", morv_core::SecretString("")}}) {
    EXPECT_EQ(value_error_of([&] {
                CatalogSupport::_get_gsheets_credentials(std::nullopt, email_arg, key_arg);
              }),
              "Authentication failed: 'client_email' and 'private_key' are required.");
  }
}

}  // namespace
