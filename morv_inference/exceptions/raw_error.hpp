// The raw error that the error translation classifies.
//
// Anything a provider call throws can reach the translation: a
// `platform::RawProviderError` raised by a provider layer, a `morv_core` error
// kind, or any other exception. `RawError` is one read-only view of each:
//
//  - `text()`: the error's own text (`what()`);
//  - `class_path()`: the dotted path of its class as the provider tables name
//    it ("openai.RateLimitError", "builtins.TimeoutError");
//  - `attribute(name)`: a named attribute of the error, null when absent;
//  - `formatted_trace()`: how the error was raised, with its chain of causes.
//
// A view made from a caught exception (`std::exception_ptr`) counts as raised
// and has a trace; one made with `unraised` stands for an error object that
// was built but never thrown, and has none.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"

namespace platform {
class RawProviderError;
}

namespace morv_inference::exceptions {

class RawError {
 public:
  // No raw error at all.
  RawError() = default;
  // A caught error; a null pointer is no raw error.
  RawError(std::exception_ptr raised);  // NOLINT(google-explicit-constructor)

  template <typename E>
  static RawError unraised(E error) {
    RawError view(std::make_exception_ptr(std::move(error)));
    view.raised_ = false;
    return view;
  }

  explicit operator bool() const noexcept { return static_cast<bool>(ptr_); }
  const std::exception_ptr& ptr() const noexcept { return ptr_; }
  bool raised() const noexcept { return raised_; }

  // The exception object, when it is a `std::exception`.
  const std::exception* exception() const noexcept { return exception_; }
  // The provider layer's error, when it is one.
  const platform::RawProviderError* provider_error() const noexcept { return provider_; }

  std::string text() const;
  std::string class_path() const;
  // The class name without its module path: "RateLimitError".
  std::string type_name() const;
  // Null when the error has no such attribute. Only provider errors carry
  // attributes; every other error reads as having none.
  morv_core::Json attribute(std::string_view name) const;
  // "StatusCode.<NAME>" for a gRPC error, nullopt for every other error.
  std::optional<std::string> grpc_status() const;

  // Every error of the cause chain, innermost first, as "<class>: <text>"
  // lines joined the way Python chains causes; nullopt for an unraised error.
  // Every line ends with a line feed.
  std::optional<std::string> formatted_trace() const;

 private:
  std::exception_ptr ptr_;
  const std::exception* exception_ = nullptr;
  const platform::RawProviderError* provider_ = nullptr;
  bool raised_ = true;
};

// The dotted class path of any exception object (see `RawError::class_path`).
std::string exception_class_path(const std::exception& error);

}  // namespace morv_inference::exceptions
