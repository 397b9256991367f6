// Decision-model invokers seen through the call shape the shared client-mode
// checks (tests/support/client_modes.hpp) drive: `invoke` with any input runs
// one decision call with a fixed state and question.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <utility>

#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/dm_input.hpp"
#include "morv_inference/schema/lm_input.hpp"

namespace morv_test {

template <class Invoker>
class DMCalls {
 public:
  explicit DMCalls(Invoker& invoker) : invoker_(invoker) {}

  auto client() const { return invoker_.client(); }
  boost::asio::awaitable<void> release_resources() { return invoker_.release_resources(); }
  boost::asio::awaitable<void> invoke(const morv_inference::schema::LMInput& /*ignored*/) {
    morv_inference::schema::DMQuestions questions;
    questions.emplace_back("damaged", morv_inference::schema::DMQuestion::noul("Damaged?"));
    co_await invoker_.invoke(std::string("The package arrived broken."), std::move(questions));
  }

 private:
  Invoker& invoker_;
};

// The verbose text of the library error `call` raised (its cause included),
// or "<no error>". Errors of an attempt reach the caller translated.
template <class Call>
std::string verbose_error_of(Call&& call) {
  try {
    call();
  } catch (const morv_inference::exceptions::BaseInvokerError& error) {
    return error.verbose();
  }
  return "<no error>";
}

}  // namespace morv_test
