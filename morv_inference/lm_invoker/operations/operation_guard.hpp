// What every operation namespace shares: the set of operations it supports,
// and the guard that turns an unexpected failure of a provider operation into
// the family's own error.
//
//   class MyFileOperations : public BaseOperations {
//    public:
//     using BaseOperations::BaseOperations;
//     const SupportedMethods& supported_methods() const override {
//       static const SupportedMethods kSupported{"upload", "list", "delete"};
//       return kSupported;
//     }
//     boost::asio::awaitable<Json> upload(const Attachment& file) {
//       co_return co_await guard_operation<exceptions::FileOperationError>(
//           "MyFileOperations", "file.upload", upload_unguarded(file));
//     }
//    private:
//     boost::asio::awaitable<Json> upload_unguarded(const Attachment& file);
//   };
//
// A guarded failure of the family's own class passes unchanged, so an inner
// guarded operation's label survives an outer guard; cancellation passes
// unchanged too. Any other failure becomes the family's error, with the
// message "Failed to execute `<label>()`: <text of the failure>" and the
// failure attached as its nested cause (`std::rethrow_if_nested` reaches it).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "morv_core/base_error.hpp"
#include "morv_core/errors.hpp"

namespace morv_inference::lm_invoker::operations {

// The names of the operations a namespace class supports; fixed per class.
using SupportedMethods = std::set<std::string, std::less<>>;

// "Failed to execute `<label>()`: <text>", the text being a library error's
// text form in its current string mode, or what() of any other exception.
std::string guarded_failure_message(std::string_view label, const std::exception_ptr& failure);

template <typename ErrorClass, typename Result>
boost::asio::awaitable<Result> guard_operation(std::string class_name, std::string label,
                                               boost::asio::awaitable<Result> operation) {
  std::exception_ptr failure;
  try {
    co_return co_await std::move(operation);
  } catch (const ErrorClass&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (morv_core::is_cancellation(failure)) {
    std::rethrow_exception(failure);
  }
  std::string message = guarded_failure_message(label, failure);
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    std::throw_with_nested(
        ErrorClass({.message = std::move(message), .class_name = std::move(class_name)}));
  }
}

}  // namespace morv_inference::lm_invoker::operations
