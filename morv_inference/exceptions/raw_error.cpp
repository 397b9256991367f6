/*
 * Gives one read-only view of whatever a provider call threw. The constructor rethrows the
 * exception once to learn its kind and keeps pointers into it, which the accessors then read
 * without throwing again. Class paths come from the error itself, its family or its C++ type name,
 * in Python's dotted form. The trace walks the nested causes and prints them oldest first.
 */
#include "morv_inference/exceptions/raw_error.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "platform/raw_provider_error.hpp"

namespace morv_inference::exceptions {
namespace {

constexpr std::string_view kBuiltinsPrefix = "builtins.";
constexpr std::string_view kNestedWrapper = "std::_Nested_exception<";
constexpr std::string_view kCauseSeparator =
    "\nThe above exception was the direct cause of the following exception:\n\n";

std::string demangled_name(const std::type_info& type) {
  int status = 0;
  // `__cxa_demangle` allocates the buffer with malloc, so the deleter must be `std::free`. If it
  // fails, the raw type name is used.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string text = status == 0 && name ? std::string(name.get()) : std::string(type.name());
  // `std::throw_with_nested` wraps the thrown class; name the class itself.
  if (text.starts_with(kNestedWrapper) && text.ends_with('>')) {
    // For "std::_Nested_exception<app::Fail>", 33 characters less the 23 of the prefix and the
    // closing bracket leave 9: "app::Fail".
    text = text.substr(kNestedWrapper.size(), text.size() - kNestedWrapper.size() - 1);
  }
  return text;
}

std::string dotted(std::string cpp_name) {
  std::string out;
  out.reserve(cpp_name.size());
  for (std::size_t i = 0; i < cpp_name.size(); ++i) {
    if (cpp_name.compare(i, 2, "::") == 0) {
      out.push_back('.');
      // Skips the second colon, so "app::Fail" becomes "app.Fail" with one dot.
      ++i;
    } else {
      out.push_back(cpp_name[i]);
    }
  }
  return out;
}

// How Python names an error in the last line of a trace: builtins bare.
std::string trace_line(const std::exception& error) {
  std::string name = exception_class_path(error);
  if (name.starts_with(kBuiltinsPrefix)) {
    name.erase(0, kBuiltinsPrefix.size());
  }
  std::string text = error.what();
  return (text.empty() ? name : name + ": " + text) + "\n";
}

}  // namespace

std::string exception_class_path(const std::exception& error) {
  // The first matching kind decides, so the order matters for a class that belongs to several. The
  // C++ type name is the last resort.
  if (const auto* provider = dynamic_cast<const platform::RawProviderError*>(&error)) {
    return provider->class_path();
  }
  if (const auto* family = dynamic_cast<const BaseInvokerError*>(&error)) {
    return "morv_inference.exceptions.exceptions." + family->error_class().name();
  }
  if (dynamic_cast<const morv_core::PyException*>(&error) != nullptr) {
    return std::string(kBuiltinsPrefix) + morv_core::exception_type_name(error);
  }
  return dotted(demangled_name(typeid(error)));
}

// `exception_` and `provider_` do not own the object. Copies of the view stay valid because each
// copy of `ptr_` shares ownership of the same exception.
RawError::RawError(std::exception_ptr raised) : ptr_(std::move(raised)) {
  if (!ptr_) {
    return;
  }
  try {
    std::rethrow_exception(ptr_);
  } catch (const std::exception& error) {
    // The exception object lives as long as `ptr_` holds it.
    exception_ = &error;
    provider_ = dynamic_cast<const platform::RawProviderError*>(&error);
  } catch (...) {
    // Not a std::exception: it has no text and no attributes.
  }
}

std::string RawError::text() const {
  return exception_ != nullptr ? exception_->what() : "";
}

std::string RawError::class_path() const {
  if (exception_ != nullptr) {
    return exception_class_path(*exception_);
  }
  return ptr_ ? "builtins.BaseException" : "builtins.NoneType";
}

std::string RawError::type_name() const {
  const std::string path = class_path();
  // In "openai.RateLimitError" the last dot is at index 6, so the name starts at 7.
  const auto dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

morv_core::Json RawError::attribute(std::string_view name) const {
  return provider_ != nullptr ? provider_->attribute(name) : morv_core::Json();
}

std::optional<std::string> RawError::grpc_status() const {
  return provider_ != nullptr ? provider_->grpc_status() : std::nullopt;
}

std::optional<std::string> RawError::formatted_trace() const {
  if (!ptr_ || !raised_) {
    return std::nullopt;
  }
  if (exception_ == nullptr) {
    return std::string("BaseException\n");
  }
  // Walk from the error to its first cause, then print causes first, as
  // Python prints a chained trace.
  std::vector<std::string> lines;
  std::exception_ptr current = ptr_;
  while (current) {
    std::exception_ptr cause;
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      lines.push_back(trace_line(error));
      // The cast reaches `std::nested_exception` as a sibling base of the thrown type. Without it,
      // or with a null nested pointer, `cause` stays empty and the loop ends.
      if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) {
        cause = nested->nested_ptr();
      }
    } catch (...) {
      lines.emplace_back("BaseException\n");
    }
    current = cause;
  }
  std::string trace;
  // If A was caused by B, `lines` holds A then B; reading backwards gives B, the separator, then
  // A.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!trace.empty()) {
      trace += kCauseSeparator;
    }
    trace += *it;
  }
  return trace;
}

}  // namespace morv_inference::exceptions
