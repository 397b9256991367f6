// The library's error family.
//
// Every failure of a provider call reaches the caller as a `BaseInvokerError`
// subclass. Each class carries a stable `code()` ("MORV-INF-..."), which
// callers match on instead of parsing messages, and a default message. An
// error carries the name of the class that raised it, in front of its message
// ("[OpenAILMInvoker] The request was rate limited. ..."), and developer-only
// debug information (the caller's entries, the class name and the raw error's
// type, text and trace): never show `debug_info()` or `verbose()` to end users.
//
//   throw ProviderRateLimitError({.class_name = "OpenAILMInvoker", .error = raw});
//
// `str()` and `repr()` give the verbose dump by default, or the message alone
// in message mode, set for all errors or for one class and its subclasses:
//
//   BaseInvokerError::klass().set_str_mode(ErrorStrMode::kMessage);
//   ProviderAuthError::klass().set_str_mode("verbose");
//
// A caller declares its own error class with `DeclareError`; a class that
// declares no code inherits its parent's, or gets "MORV-INF-UNKNOWN", and a
// warning is logged when the class is first used:
//
//   class QuotaError : public DeclareError<QuotaError, ProviderRateLimitError> {
//    public:
//     static ErrorDeclaration declaration() {
//       return {.name = "QuotaError", .code = "MORV-INF-QUOTA"};
//     }
//     using DeclareError::DeclareError;
//   };
//
// The class name is passed in by the code that builds the error (an invoker
// passes its own, as `InvokerErrorTranslator(provider, name)` does); nothing
// is inferred from thread state, which a coroutine may leave behind at any
// `co_await`. Without one, the error has none.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/base_error.hpp"
#include "morv_core/json.hpp"
#include "morv_core/static_table.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/exceptions/raw_error.hpp"

namespace morv_inference::exceptions {

inline constexpr std::string_view UNKNOWN_ERROR_CODE = "MORV-INF-UNKNOWN";
inline constexpr int MAX_POSITIONAL_ARGS = 2;
// The base classes of the invoker families.
extern const morv_core::StaticTable<std::set<std::string, std::less<>>> BASE_INVOKER_CLASS_NAMES;

enum class ErrorStrMode { kVerbose, kMessage };

}  // namespace morv_inference::exceptions

template <>
struct morv_core::EnumTraits<morv_inference::exceptions::ErrorStrMode> {
  using M = morv_inference::exceptions::ErrorStrMode;
  static constexpr std::string_view name = "ErrorStrMode";
  static constexpr EnumEntry<M> entries[] = {
      {M::kVerbose, "VERBOSE", "verbose"},
      {M::kMessage, "MESSAGE", "message"},
  };
};

namespace morv_inference::exceptions {

// What a class declares of its own; an absent member is inherited.
struct ErrorDeclaration {
  std::string_view name = {};
  std::optional<std::string_view> code = {};
  std::optional<std::string_view> default_message = {};
  // An abstract class is registered as it is: no code is filled in for it.
  bool abstract = false;
};

// The class-level settings of one error class: its code, default message and
// string mode, each its own or inherited from the nearest ancestor that sets
// it. Declaring a class (constructing its `ErrorClass`) registers it.
class ErrorClass {
 public:
  // The root of the family (`BaseInvokerError`), registered with the core.
  explicit ErrorClass(const ErrorDeclaration& root);
  // A subclass of `parent`.
  ErrorClass(const ErrorDeclaration& declaration, const ErrorClass& parent);
  ErrorClass(const ErrorClass&) = delete;
  ErrorClass& operator=(const ErrorClass&) = delete;

  const std::string& name() const noexcept { return name_; }
  const ErrorClass* parent() const noexcept { return parent_; }
  // Whether the core base treats the class as abstract.
  bool is_abstract() const noexcept { return abstract_; }
  bool is_subclass_of(const ErrorClass& other) const noexcept;

  // Empty when neither the class nor an ancestor has one.
  std::string code() const;
  std::string default_message() const;

  // The effective mode: a member's text, or whatever text a caller set.
  std::string str_mode() const;
  void set_str_mode(ErrorStrMode mode);
  void set_str_mode(std::string_view text);
  // Back to the inherited mode.
  void clear_str_mode();
  // Verbose only when the mode equals the member's text "verbose".
  bool is_verbose() const;

 private:
  std::string name_;
  const ErrorClass* parent_ = nullptr;
  std::optional<std::string> code_;
  std::optional<std::string> default_message_;
  bool abstract_ = false;
  mutable std::mutex mode_mutex_;
  std::optional<std::string> str_mode_;
};

// Keyword arguments of every error constructor.
struct ErrorArgs {
  // Empty stands for the class's default message.
  std::string message = {};
  // The class on whose behalf the error is raised; absent or empty: none.
  std::optional<std::string> class_name = {};
  // The caller's own debug entries; copied, never modified.
  std::optional<morv_core::DebugInfo> debug_info = {};
  // The exception that caused this error, as a rule a provider's.
  RawError error = {};
  // Deprecated positional form: the class name, then the message.
  std::vector<std::optional<std::string>> legacy_args = {};
};

// Arguments of an error factory: the keywords with which a strategy builds an
// error from a table entry.
struct FactoryArgs {
  std::optional<std::string> class_name = {};
  std::optional<morv_core::DebugInfo> debug_info = {};
  RawError error = {};
};

class BaseInvokerError : public morv_core::BaseError {
 public:
  explicit BaseInvokerError(ErrorArgs args = {});

  static ErrorClass& klass();
  const ErrorClass& error_class() const noexcept { return *class_; }

  std::string code() const override { return class_->code(); }
  std::string default_message() const { return class_->default_message(); }
  const char* type_name() const noexcept override { return class_->name().c_str(); }
  const std::string& class_name() const noexcept { return class_name_; }

  // The text form and the representation: the verbose dump in verbose mode
  // (the first such rendering in the process logs a one-time warning),
  // otherwise the message, or `ClassName('message')`.
  std::string str() const override;
  std::string repr() const;
  // The verbose dump, whatever the mode; never logs.
  std::string verbose() const;

  // A copy of this error as its own class.
  virtual std::exception_ptr to_exception_ptr() const;
  [[noreturn]] virtual void raise() const;
  virtual std::unique_ptr<BaseInvokerError> clone() const;

  // The value's text form with every continuation line indented by four blanks.
  static std::string indent_continuation_lines(const morv_core::Json& value);

 protected:
  BaseInvokerError(const ErrorClass& cls, ErrorArgs args);

 private:
  struct Prepared;
  BaseInvokerError(const ErrorClass& cls, Prepared prepared);
  static Prepared prepare(const ErrorClass& cls, ErrorArgs args);
  void warn_if_verbose() const;

  const ErrorClass* class_;
  std::string class_name_;
};

std::ostream& operator<<(std::ostream& out, const BaseInvokerError& error);

// The family error held by `error`, or nullptr. The object lives as long as
// the pointer `error` holds it.
const BaseInvokerError* as_invoker_error(const std::exception_ptr& error) noexcept;

// Declares `Self` as a subclass of `Parent` in the error family.
template <typename Self, typename Parent>
class DeclareError : public Parent {
 public:
  explicit DeclareError(ErrorArgs args = {}) : Parent(klass(), std::move(args)) {}

  static ErrorClass& klass() {
    if constexpr (requires { &Parent::declaration; }) {
      static_assert(&Self::declaration != &Parent::declaration,
                    "an error class declares `static ErrorDeclaration declaration()`");
    }
    static ErrorClass cls(Self::declaration(), Parent::klass());
    return cls;
  }

  std::exception_ptr to_exception_ptr() const override {
    return std::make_exception_ptr(static_cast<const Self&>(*this));
  }
  [[noreturn]] void raise() const override { throw static_cast<const Self&>(*this); }
  std::unique_ptr<BaseInvokerError> clone() const override {
    return std::make_unique<Self>(static_cast<const Self&>(*this));
  }

 protected:
  DeclareError(const ErrorClass& cls, ErrorArgs args) : Parent(cls, std::move(args)) {}
};

// The concrete errors. Each adds its code and default message only.

class ProviderInvalidArgsError : public DeclareError<ProviderInvalidArgsError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class ContextOverflowError : public DeclareError<ContextOverflowError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class ProviderAuthError : public DeclareError<ProviderAuthError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;

  // The API key does not belong to a valid organization.
  template <typename Self = ProviderAuthError>
  static Self no_organization(FactoryArgs args = {});
};

class ProviderRateLimitError : public DeclareError<ProviderRateLimitError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;

  // The account's quota is exhausted, as opposed to a transient rate limit.
  template <typename Self = ProviderRateLimitError>
  static Self insufficient_quota(FactoryArgs args = {});
};

class ProviderBillingError : public DeclareError<ProviderBillingError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class ProviderInternalError : public DeclareError<ProviderInternalError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class ProviderOverloadedError : public DeclareError<ProviderOverloadedError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class ModelNotFoundError : public DeclareError<ModelNotFoundError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class APIConnectionError : public DeclareError<APIConnectionError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class APITimeoutError : public DeclareError<APITimeoutError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class ProviderConflictError : public DeclareError<ProviderConflictError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class InvokerRuntimeError : public DeclareError<InvokerRuntimeError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class MissingOutputItemError : public DeclareError<MissingOutputItemError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class FileOperationError : public DeclareError<FileOperationError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class SkillOperationError : public DeclareError<SkillOperationError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

class OperationUnsupportedError : public DeclareError<OperationUnsupportedError, BaseInvokerError> {
 public:
  static ErrorDeclaration declaration();
  using DeclareError::DeclareError;
};

inline constexpr std::string_view NO_ORGANIZATION_MESSAGE =
    "Ensure the API key belongs to a valid organization.";
inline constexpr std::string_view INSUFFICIENT_QUOTA_MESSAGE =
    "The account has insufficient quota. Check your plan and billing details.";

template <typename Self>
Self ProviderAuthError::no_organization(FactoryArgs args) {
  return Self(ErrorArgs{.message = std::string(NO_ORGANIZATION_MESSAGE),
                        .class_name = std::move(args.class_name),
                        .debug_info = std::move(args.debug_info),
                        .error = std::move(args.error)});
}

template <typename Self>
Self ProviderRateLimitError::insufficient_quota(FactoryArgs args) {
  return Self(ErrorArgs{.message = std::string(INSUFFICIENT_QUOTA_MESSAGE),
                        .class_name = std::move(args.class_name),
                        .debug_info = std::move(args.debug_info),
                        .error = std::move(args.error)});
}

}  // namespace morv_inference::exceptions
