#include "tests/support/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "morv_core/concurrency.hpp"
#include "tests/support/run.hpp"

namespace morv_test {

bool workers_drained() {
  const std::size_t workers = morv_core::worker_count();
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t waiting = 0;
  // One job per worker, each waiting for all the others: they meet only when
  // no other job holds a worker, and the pool takes jobs in order.
  auto meet = morv_core::asyncify([&]() {
    std::unique_lock lock(mutex);
    ++waiting;
    arrived.notify_all();
    return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == workers; });
  });
  std::vector<boost::asio::awaitable<bool>> all;
  for (std::size_t i = 0; i < workers; ++i) {
    all.push_back(meet());
  }
  const std::vector<bool> met = run(morv_core::parallel_gather(std::move(all)));
  return std::all_of(met.begin(), met.end(), [](bool each) { return each; });
}

}  // namespace morv_test
