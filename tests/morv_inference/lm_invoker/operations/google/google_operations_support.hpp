// A Google invoker pointed at the loopback Gen AI service, with status reads
// that do not wait, and the message of the error an awaited call raises.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "morv_inference/lm_invoker/google_lm_invoker.hpp"
#include "tests/support/genai_server.hpp"
#include "tests/support/run.hpp"

namespace google_operations_test {

inline std::shared_ptr<morv_inference::lm_invoker::GoogleLMInvoker> genai_invoker(
    const morv_test::GenAiServer& server, morv_inference::lm_invoker::LMInvokerOptions options = {},
    std::chrono::milliseconds status_interval = std::chrono::milliseconds(0)) {
  morv_inference::lm_invoker::GoogleInvokerArgs args;
  args.api_key = morv_core::SecretString("AIza-test-key");
  args.model_kwargs = {{"base_url", server.base_url()}};
  args.upload_status_interval = status_interval;
  return morv_inference::lm_invoker::GoogleLMInvoker::create("gemini-2.5-flash", std::move(args),
                                                             std::move(options));
}

// "<no error>" when the call returns; other kinds of error propagate.
template <class Error, class Awaitable>
std::string error_of(Awaitable awaitable) {
  try {
    morv_test::run(std::move(awaitable));
  } catch (const Error& error) {
    return error.what();
  }
  return "<no error>";
}

// Starts `work`, runs it until the service has received `uploads` uploads,
// then cancels the caller and returns how the work ended.
template <class Work>
std::exception_ptr cancelled_after_upload(const morv_test::GenAiServer& server, Work work) {
  boost::asio::io_context context;
  std::exception_ptr outcome;
  bool ended = false;
  boost::asio::cancellation_signal signal;
  boost::asio::co_spawn(
      context, std::move(work),
      boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error) {
        outcome = error;
        ended = true;
      }));
  while (server.uploads().empty() && !ended)
    context.run_one();
  signal.emit(boost::asio::cancellation_type::terminal);
  context.run();
  return outcome;
}

}  // namespace google_operations_test
