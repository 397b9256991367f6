// Interleaved rounds of benchmark cases, each held against its floor.
//
//   morv_bench::Rounds rounds;
//   rounds.add("bare_stream", "", 10000, read_bare);
//   rounds.add("invoke_stream", "bare_stream", 10000, invoke_streamed);
//   rounds.keep(argc > 2 ? argv[2] : "");   // named cases alone, for a profiler
//   morv_test::run(rounds.measure(31));
//   bool honest = rounds.report();
//
// Each round runs every case once, one after the other on the same event
// loop, after one unmeasured round that warms connections, caches and
// allocators. A case's `run` returns the time its work ended as a user sees
// it (the last delta of a stream; when the call returned, for a call); the
// round's time runs from the call of `run` to then. The report prints per
// case the median time per unit, the median over the rounds of its time over
// its floor's in the same round (the two share whatever load the machine had
// then; ratios, not times, compare across runs), and its median socket reads
// per round. A floor that read the same body in many more or fewer reads than
// the case it divides would not be the same work: `report` says so and
// returns false when the two differ by more than a tenth. The last column is
// the median number of C++ allocations per unit on the loop's thread
// (bench/support/allocations.hpp).
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/allocations.hpp"
#include "bench/support/bare_client.hpp"
#include "bench/support/socket_reads.hpp"

namespace morv_bench {

using CaseRun = std::function<boost::asio::awaitable<Clock::time_point>()>;

struct Case {
  std::string name;
  // The case this one is divided by; empty for a floor.
  std::string floor;
  // A second floor, the lean client (lean_client.hpp); empty for none.
  std::string lean;
  int units = 1;  // calls or deltas timed per round
  CaseRun run;
  std::vector<double> ns_per_unit;
  std::vector<double> reads;
  std::vector<double> allocations_per_unit;
};

// Peak resident memory of the process so far, in MiB.
inline double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

class Rounds {
 public:
  void add(std::string name, std::string floor, int units, CaseRun run, std::string lean = "") {
    cases_.push_back(Case{
        std::move(name), std::move(floor), std::move(lean), units, std::move(run), {}, {}, {}});
  }

  // Keeps only the cases named in `names` ("a,b"); none named keeps all.
  void keep(const std::string& names) {
    if (names.empty()) {
      return;
    }
    const std::string chosen = "," + names + ",";
    std::erase_if(cases_, [&](const Case& each) {
      return chosen.find("," + each.name + ",") == std::string::npos;
    });
  }

  boost::asio::awaitable<void> measure(int rounds) {
    for (auto& each : cases_) {
      co_await each.run();
    }
    for (int round = 0; round < rounds; ++round) {
      for (auto& each : cases_) {
        const std::size_t reads_before = socket_reads();
        const std::size_t allocations_before = allocations();
        const auto started = Clock::now();
        const auto ended = co_await each.run();
        each.allocations_per_unit.push_back(
            static_cast<double>(allocations() - allocations_before) / each.units);
        const double ns = std::chrono::duration<double, std::nano>(ended - started).count();
        each.ns_per_unit.push_back(ns / each.units);
        each.reads.push_back(static_cast<double>(socket_reads() - reads_before));
      }
    }
  }

  // Prints the table; false when a floor did not read as its case did.
  bool report() const {
    std::printf("%-24s %14s %10s %10s %10s %10s\n", "case", "median_us", "x_floor", "x_lean",
                "reads", "allocs");
    bool honest = true;
    for (const auto& each : cases_) {
      const Case* floor = find(each.floor);
      const Case* lean = find(each.lean);
      const double ratio = floor ? paired_ratio(each, *floor) : 1.0;
      const double reads = median(each.reads);
      char lean_ratio[16] = "-";
      if (lean) {
        std::snprintf(lean_ratio, sizeof lean_ratio, "%.2f", paired_ratio(each, *lean));
      }
      std::printf("%-24s %14.3f %10.2f %10s %10.0f %10.1f\n", each.name.c_str(),
                  median(each.ns_per_unit) / 1000.0, ratio, lean_ratio, reads,
                  median(each.allocations_per_unit));
      for (const Case* below : {floor, lean}) {
        if (below) {
          honest = reads_match(each.name + " against " + below->name,
                               static_cast<std::size_t>(median(below->reads)),
                               static_cast<std::size_t>(reads)) &&
                   honest;
        }
      }
    }
    return honest;
  }

 private:
  const Case* find(const std::string& name) const {
    for (const auto& each : cases_) {
      if (!name.empty() && each.name == name) {
        return &each;
      }
    }
    return nullptr;
  }

  static double paired_ratio(const Case& each, const Case& floor) {
    std::vector<double> ratios;
    for (std::size_t round = 0; round < each.ns_per_unit.size() && round < floor.ns_per_unit.size();
         ++round) {
      ratios.push_back(each.ns_per_unit[round] / floor.ns_per_unit[round]);
    }
    return ratios.empty() ? 0 : median(ratios);
  }

  std::vector<Case> cases_;
};

}  // namespace morv_bench
