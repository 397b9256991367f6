// Cost per cell of reading catalog records from a wide CSV row and a wide
// worksheet row, and of loading a prompt-builder catalog from a wide CSV row,
// over widths four times apart. Reading a row is linear in its
// cells when `ns_per_cell` stays about flat as the width grows (it rose 45
// times over these widths when each member was set by name). Each case's
// "_BigO" row is the cost per cell of a linear fit, and its "_RMS" row how
// far the widths stray from it: a fit left to choose took the timing noise of
// the narrow rows for a square, where instruction counts per cell are flat.
// Warnings the wide rows raise stay off the console.
//
//   build/bench/catalog_bench --benchmark_filter=Csv
//
// The worksheet case reads from a loopback Sheets API and token endpoint, so
// each iteration also signs one assertion; that cost is the same at every
// width and only lowers the per-cell figure of the narrow rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/catalog/catalog.hpp"
#include "morv_inference/catalog/prompt_builder_catalog.hpp"
#include "platform/google_genai/sheets.hpp"
#include "tests/morv_inference/catalog/catalog_support.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/google_token_endpoint.hpp"

namespace {

using morv_core::Json;
using morv_inference::catalog::CatalogSupport;
using morv_inference::catalog::PromptBuilderCatalog;

// A header of `columns` names, each `name(c)`, and one data row.
template <class Name>
std::string one_row_csv(std::int64_t columns, Name name) {
  std::string header;
  std::string row;
  for (std::int64_t c = 0; c < columns; ++c) {
    header += (c == 0 ? "" : ",") + name(c);
    row += (c == 0 ? "" : ",") + std::string("v") + std::to_string(c);
  }
  return header + "\n" + row + "\n";
}

// Widths from 1,024 to 65,536 columns; the fitted complexity is printed last.
void over_widths(benchmark::internal::Benchmark* bench) {
  bench->RangeMultiplier(4)
      ->Range(1 << 10, 1 << 16)
      ->Unit(benchmark::kMillisecond)
      ->Complexity(benchmark::oN);
}

void count_cells(benchmark::State& state) {
  state.SetComplexityN(state.range(0));
  state.counters["ns_per_cell"] = benchmark::Counter(
      static_cast<double>(state.range(0)) / 1e9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void read_csv(benchmark::State& state, const std::string& text) {
  const morv_test::TempFile file(text);
  for (auto _ : state)
    benchmark::DoNotOptimize(CatalogSupport::csv_records(file.path()));
  count_cells(state);
}

// Every column named differently.
void BM_CsvRowOfDistinctColumns(benchmark::State& state) {
  read_csv(state,
           one_row_csv(state.range(0), [](std::int64_t c) { return "c" + std::to_string(c); }));
}
BENCHMARK(BM_CsvRowOfDistinctColumns)->Apply(over_widths);

// Every column named "a": the reader renames them "a", "a.1", "a.2", ...
void BM_CsvRowOfOneRepeatedName(benchmark::State& state) {
  read_csv(state, one_row_csv(state.range(0), [](std::int64_t) { return std::string("a"); }));
}
BENCHMARK(BM_CsvRowOfOneRepeatedName)->Apply(over_widths);

// A whole load of one wide row: every column but the four a prompt builder
// reads is an extra column, named in one warning.
void BM_PromptCatalogOfOneWideRow(benchmark::State& state) {
  const morv_test::TempFile file(one_row_csv(state.range(0), [](std::int64_t c) {
    static const char* const kRead[] = {"name", "system", "user", "kwargs"};
    return c < 4 ? std::string(kRead[c]) : "extra_" + std::to_string(c);
  }));
  morv_core::LogCapture logs;  // keeps the warnings out of the report
  for (auto _ : state) {
    benchmark::DoNotOptimize(PromptBuilderCatalog::from_csv(file.path()));
    logs.clear();
  }
  count_cells(state);
}
BENCHMARK(BM_PromptCatalogOfOneWideRow)->Apply(over_widths);

void BM_WorksheetRow(benchmark::State& state) {
  Json header = Json::array();
  Json row = Json::array();
  for (std::int64_t c = 0; c < state.range(0); ++c) {
    header.push_back("c" + std::to_string(c));
    row.push_back("v" + std::to_string(c));
  }
  morv_test::GoogleTokenEndpoint endpoint;
  morv_test::FakeHttpServer sheets;
  sheets.route(
      "GET", "/v4/spreadsheets/wide",
      morv_test::Reply::text(
          morv_test::read_fixture("google/sheets/spreadsheet-metadata-one-sheet.response.json"),
          "application/json; charset=UTF-8"));
  sheets.route("GET", "/v4/spreadsheets/wide/values/%27Sheet1%27",
               morv_test::Reply::json(Json{{"values", Json::array({header, row})}}));
  platform::google_genai::SheetsOptions options;
  options.token_uri = endpoint.url();
  options.sheets_root = sheets.base_url();
  const Json account = morv_test::service_account_info(endpoint.url());
  const morv_core::SecretString key(account["private_key"].get<std::string>());
  const std::string email = account["client_email"].get<std::string>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        platform::google_genai::load_gsheets(email, key, "wide", "0", options));
  }
  count_cells(state);
}
BENCHMARK(BM_WorksheetRow)->Apply(over_widths);

}  // namespace

int main(int argc, char** argv) {
  morv_core::LoggerManager::set_console_level(morv_core::LogLevel::kCritical);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
