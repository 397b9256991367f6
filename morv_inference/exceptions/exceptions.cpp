/*
 * Implements the error family: the class-level records, the construction of an error and its text
 * forms. Each error class owns one ErrorClass, linked to its parent, and lookups of code, default
 * message and string mode climb that chain. Building an error runs prepare first, which settles
 * the message, class name and debug entries before the core base is constructed. Rendering then
 * asks the class for its mode and picks the dump or the message. The string mode and the one-time
 * warning flag are the state that can change after setup, guarded by a mutex and an atomic.
 */
#include "morv_inference/exceptions/exceptions.hpp"

#include <atomic>
#include <utility>

#include "morv_core/logger_manager.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_inference::exceptions {

// Built on first use, so a table is ready whenever it is read.
namespace {

// std::less<> lets callers search with a string_view or a literal without building a std::string
// first.
const std::set<std::string, std::less<>>& base_invoker_class_names_table() {
  static const std::set<std::string, std::less<>> table = {"BaseEMInvoker", "BaseLMInvoker",
                                                           "BaseDMInvoker"};
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<std::set<std::string, std::less<>>> BASE_INVOKER_CLASS_NAMES{
    &base_invoker_class_names_table};

namespace {

constexpr std::string_view kPositionalWarning =
    "Passing class_name as first positional argument will be removed in v0.7. Use keyword "
    "arguments instead.";
constexpr std::string_view kVerboseWarning =
    "`str()` and `repr()` of invoker errors currently return the verbose debug dump and will "
    "return only the clean message in v0.7. Use `.verbose()` to get the debug dump explicitly.";

// Created on first use because an ErrorClass constructor may log while other statics are still
// being initialized.
const morv_core::Logger& logger() {
  static const morv_core::Logger instance =
      morv_core::LoggerManager().get_logger("morv_inference.exceptions.exceptions");
  return instance;
}

// One flag for the whole process, whichever class renders first.
std::atomic<bool> verbose_warned{false};

// Python truthiness of a debug value.
bool is_truthy(const morv_core::Json& value) {
  // Follows Python's rules: null, false, zero, an empty string and an empty container are false.
  // The string "0" is true, because only its length counts.
  if (value.is_null()) {
    return false;
  }
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  if (value.is_number()) {
    return value.get<double>() != 0.0;
  }
  if (value.is_string()) {
    return !value.get_ref<const std::string&>().empty();
  }
  if (value.is_object() || value.is_array()) {
    return !value.empty();
  }
  return true;
}

// Applies the deprecated positional form: (class name[, message]).
std::pair<std::string, std::optional<std::string>> apply_legacy_args(
    const std::vector<std::optional<std::string>>& args, std::string message,
    std::optional<std::string> class_name) {
  // The usual path: no positional arguments, so the keyword values pass through and nothing is
  // logged.
  if (args.empty()) {
    return {std::move(message), std::move(class_name)};
  }
  // Logged before the count is checked, so a call that ends in the TypeError below also leaves the
  // deprecation warning.
  logger().warning(kPositionalWarning);
  // A positional class name replaces the keyword one, even when the positional value is absent.
  if (args.size() == 1) {
    return {std::move(message), args[0]};
  }
  // With {"OpenAILMInvoker", "Too fast"} the result is message "Too fast" and class name
  // "OpenAILMInvoker". If the second value is absent, the keyword message is kept.
  if (args.size() == static_cast<std::size_t>(MAX_POSITIONAL_ARGS)) {
    return {args[1] ? *args[1] : std::move(message), args[0]};
  }
  throw morv_core::TypeError("BaseInvokerError() takes at most " +
                             std::to_string(MAX_POSITIONAL_ARGS) + " positional arguments but " +
                             std::to_string(args.size()) + " were given.");
}

morv_core::DebugInfo build_debug_info(const std::string& class_name, const RawError& error,
                                      const std::optional<morv_core::DebugInfo>& entries) {
  // Works on a copy, so the caller's entries stay as they were.
  morv_core::DebugInfo record = entries ? *entries : morv_core::DebugInfo();
  // A usable class name supplied in the entries wins over the argument. A missing, null or empty
  // one is overwritten, so the record has this key in every case, possibly with an empty value.
  if (!record.contains("class_name") || !is_truthy(record.at("class_name"))) {
    record.set("class_name", class_name);
  }
  // These keys describe the raw error and replace entries of the same name from the caller.
  if (error) {
    record.set("error_type", error.type_name());
    record.set("original_message", error.text());
    // Without a trace the key is not written, so a "traceback" entry given by the caller survives.
    if (auto trace = error.formatted_trace(); trace && !trace->empty()) {
      record.set("traceback", *trace);
    }
  }
  return record;
}

}  // namespace

// ---------------------------------------------------------------------------
// ErrorClass

ErrorClass::ErrorClass(const ErrorDeclaration& root)
    : name_(root.name), abstract_(root.abstract), str_mode_(std::string("verbose")) {
  // The views are copied into owned strings, so the declaration need not outlive this constructor.
  // The root also sets its own string mode, which gives the upward search a place to end.
  if (root.code) {
    code_ = std::string(*root.code);
  }
  if (root.default_message) {
    default_message_ = std::string(*root.default_message);
  }
}

// Keeps a pointer to the parent, which must outlive this object. DeclareError::klass ensures that
// by obtaining the parent's static first, so it is destroyed after the child's.
ErrorClass::ErrorClass(const ErrorDeclaration& declaration, const ErrorClass& parent)
    : name_(declaration.name), parent_(&parent), abstract_(declaration.abstract) {
  if (declaration.code) {
    code_ = std::string(*declaration.code);
  }
  if (declaration.default_message) {
    default_message_ = std::string(*declaration.default_message);
  }
  // Leaves before the defaults and the warning; an abstract class still resolves missing values
  // through its ancestors when asked.
  if (abstract_) {
    return;
  }
  if (!default_message_) {
    default_message_ = parent.default_message();
  }
  // An absent code and an empty one differ. A child of ProviderRateLimitError with no code takes
  // "MORV-INF-RATE-LIMIT", while one that declares an empty string gets "MORV-INF-UNKNOWN". Both
  // log the warning.
  if (!code_ || code_->empty()) {
    const std::string inherited = parent.code();
    code_ = !code_ && !inherited.empty() ? inherited : std::string(UNKNOWN_ERROR_CODE);
    logger().warning(name_ + " does not define a `code`. Using " + *code_ +
                     ". Define a `code` such as `MORV-INF-<NAME>` to make this error "
                     "identifiable.");
    abstract_ = true;
  }
}

// A class counts as a subclass of itself. Comparing addresses is enough because ErrorClass cannot
// be copied.
bool ErrorClass::is_subclass_of(const ErrorClass& other) const noexcept {
  for (const ErrorClass* cls = this; cls != nullptr; cls = cls->parent_) {
    if (cls == &other) {
      return true;
    }
  }
  return false;
}

// Stops at the nearest class that has a value, even an empty one. No lock is needed, as codes and
// parents do not change after construction.
std::string ErrorClass::code() const {
  for (const ErrorClass* cls = this; cls != nullptr; cls = cls->parent_) {
    if (cls->code_) {
      return *cls->code_;
    }
  }
  return {};
}

std::string ErrorClass::default_message() const {
  for (const ErrorClass* cls = this; cls != nullptr; cls = cls->parent_) {
    if (cls->default_message_) {
      return *cls->default_message_;
    }
  }
  return {};
}

// Each level is locked only while it is read, so no two mutexes are held at once. The final return
// covers a root whose mode was cleared.
std::string ErrorClass::str_mode() const {
  for (const ErrorClass* cls = this; cls != nullptr; cls = cls->parent_) {
    std::lock_guard lock(cls->mode_mutex_);
    if (cls->str_mode_) {
      return *cls->str_mode_;
    }
  }
  return std::string(morv_core::to_string(ErrorStrMode::kVerbose));
}

void ErrorClass::set_str_mode(ErrorStrMode mode) {
  set_str_mode(morv_core::to_string(mode));
}

// The text is stored unchecked. Anything but the exact text "verbose" selects the message form, so
// "VERBOSE" does too.
void ErrorClass::set_str_mode(std::string_view text) {
  std::lock_guard lock(mode_mutex_);
  str_mode_ = std::string(text);
}

// Resetting differs from setting an empty string, which would count as a mode of its own and hide
// the parent's.
void ErrorClass::clear_str_mode() {
  std::lock_guard lock(mode_mutex_);
  str_mode_.reset();
}

bool ErrorClass::is_verbose() const {
  return str_mode() == morv_core::to_string(ErrorStrMode::kVerbose);
}

// ---------------------------------------------------------------------------
// BaseInvokerError

struct BaseInvokerError::Prepared {
  // Already complete when the base receives it, with the default text filled in and the class name
  // prefix added.
  std::string message;
  std::string class_name;
  morv_core::DebugInfo debug_info;
};

BaseInvokerError::BaseInvokerError(ErrorArgs args)
    : BaseInvokerError(BaseInvokerError::klass(), std::move(args)) {}

// Delegates through Prepared because the message and debug entries depend on each other's inputs
// and must be ready before the base constructor runs.
BaseInvokerError::BaseInvokerError(const ErrorClass& cls, ErrorArgs args)
    : BaseInvokerError(cls, prepare(cls, std::move(args))) {}

// Stores the address of cls, so the record must outlive the error; those returned by klass() are
// function-local statics.
BaseInvokerError::BaseInvokerError(const ErrorClass& cls, Prepared prepared)
    : morv_core::BaseError(std::move(prepared.message), std::move(prepared.debug_info)),
      class_(&cls),
      class_name_(std::move(prepared.class_name)) {}

BaseInvokerError::Prepared BaseInvokerError::prepare(const ErrorClass& cls, ErrorArgs args) {
  // Only the message and class name are moved out here. args.error and args.debug_info are still
  // intact for the steps below.
  auto [message, given_name] =
      apply_legacy_args(args.legacy_args, std::move(args.message), std::move(args.class_name));
  std::string class_name = given_name ? std::move(*given_name) : std::string();
  // The default has to be filled in before the prefix, since a prefixed message would no longer be
  // empty. A rate limit error for "OpenAILMInvoker" becomes "[OpenAILMInvoker] The request was
  // rate limited. Please try again later."
  if (message.empty()) {
    message = cls.default_message();
  }
  if (!class_name.empty()) {
    message = "[" + class_name + "] " + message;
  }
  // An empty set of entries is treated like none at all.
  const bool has_entries = args.debug_info && !args.debug_info->empty();
  morv_core::DebugInfo record =
      build_debug_info(class_name, args.error, has_entries ? args.debug_info : std::nullopt);
  return Prepared{std::move(message), std::move(class_name), std::move(record)};
}

// The root declares no code, so code() on a plain BaseInvokerError is empty.
ErrorClass& BaseInvokerError::klass() {
  static ErrorClass cls(ErrorDeclaration{
      .name = "BaseInvokerError",
      .code = std::nullopt,
      .default_message = "An error occurred during model invocation.",
      .abstract = true,
  });
  return cls;
}

void BaseInvokerError::warn_if_verbose() const {
  // The mode is tested first, so rendering in message mode does not use up the one-time warning.
  // exchange returns the old value, which lets just one of several racing threads log.
  if (class_->is_verbose() && !verbose_warned.exchange(true)) {
    logger().warning(kVerboseWarning);
  }
}

std::string BaseInvokerError::str() const {
  warn_if_verbose();
  return class_->is_verbose() ? verbose() : message();
}

std::string BaseInvokerError::repr() const {
  warn_if_verbose();
  if (class_->is_verbose()) {
    return verbose();
  }
  return class_->name() + "(" + morv_core::py_repr_str(message()) + ")";
}

std::string BaseInvokerError::verbose() const {
  // The qualified call bypasses virtual dispatch. A plain str() would come back here in verbose
  // mode and recurse without end.
  std::string dump = class_->name() + ": " + morv_core::BaseError::str();
  const auto& entries = debug_info().entries();
  if (entries.empty()) {
    return dump;
  }
  dump += "\nDebug Info:\n";
  bool first = true;
  for (const auto& [key, value] : entries.items()) {
    // The separator goes before every entry but the first, so this loop adds no newline after the
    // last one.
    if (!first) {
      dump += "\n";
    }
    first = false;
    dump += "  " + key + ": " + indent_continuation_lines(value);
  }
  return dump;
}

std::string BaseInvokerError::indent_continuation_lines(const morv_core::Json& value) {
  const std::string text = morv_core::py_str(value);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    // A value "a\nb" becomes "a", a newline, then four blanks and "b". That sets it deeper than
    // the two blanks before each key, so a trace line is not mistaken for a new entry.
    if (c == '\n') {
      out += "    ";
    }
  }
  return out;
}

std::exception_ptr BaseInvokerError::to_exception_ptr() const {
  // Copies by static type, which would cut a derived error down to BaseInvokerError. DeclareError
  // overrides this method, raise and clone with a cast to Self for that reason.
  return std::make_exception_ptr(*this);
}

void BaseInvokerError::raise() const {
  throw *this;
}

std::unique_ptr<BaseInvokerError> BaseInvokerError::clone() const {
  return std::make_unique<BaseInvokerError>(*this);
}

// Goes through the virtual str(), so streaming follows the string mode and can trigger the
// one-time warning.
std::ostream& operator<<(std::ostream& out, const BaseInvokerError& error) {
  return out << error.str();
}

const BaseInvokerError* as_invoker_error(const std::exception_ptr& error) noexcept {
  if (!error) {
    return nullptr;
  }
  // An exception_ptr cannot be inspected directly, so the error is rethrown and caught by type.
  // Catching the base by reference accepts every subclass, and the catch-all keeps foreign
  // exceptions from leaving this noexcept function.
  try {
    std::rethrow_exception(error);
  } catch (const BaseInvokerError& family) {
    return &family;
  } catch (...) {
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// The catalogue

ErrorDeclaration ProviderInvalidArgsError::declaration() {
  // Read once, when klass() first builds the class record. The views point to string literals, so
  // they stay valid; callers match on the code, so changing it breaks them, while the message can
  // be reworded.
  return {.name = "ProviderInvalidArgsError",
          .code = "MORV-INF-INVALID-ARGS",
          .default_message =
              "Invalid model parameters format or structure. Check your request and try again."};
}

ErrorDeclaration ContextOverflowError::declaration() {
  return {.name = "ContextOverflowError",
          .code = "MORV-INF-CONTEXT-OVERFLOW",
          .default_message =
              "The input size is too large. Please reduce the input size and try again."};
}

ErrorDeclaration ProviderAuthError::declaration() {
  return {.name = "ProviderAuthError",
          .code = "MORV-INF-AUTH",
          .default_message =
              "Authorization failed due to issue with API Key. Check your API "
              "key and try again."};
}

// insufficient_quota changes only the message, so an exhausted quota carries this same code.
ErrorDeclaration ProviderRateLimitError::declaration() {
  return {.name = "ProviderRateLimitError",
          .code = "MORV-INF-RATE-LIMIT",
          .default_message = "The request was rate limited. Please try again later."};
}

// Has its own code, which lets callers tell an account that needs attention from a limit that
// passes with time.
ErrorDeclaration ProviderBillingError::declaration() {
  return {.name = "ProviderBillingError",
          .code = "MORV-INF-BILLING",
          .default_message =
              "The provider account cannot be billed. Prepaid credits are exhausted or a spend "
              "limit has been reached. Update the account billing details and try again."};
}

ErrorDeclaration ProviderInternalError::declaration() {
  return {
      .name = "ProviderInternalError",
      .code = "MORV-INF-PROVIDER-INTERNAL",
      .default_message = "Internal server error from the model provider. Please try again later."};
}

ErrorDeclaration ProviderOverloadedError::declaration() {
  return {.name = "ProviderOverloadedError",
          .code = "MORV-INF-OVERLOADED",
          .default_message =
              "The model provider engine is currently overloaded. Please try again later."};
}

ErrorDeclaration ModelNotFoundError::declaration() {
  return {
      .name = "ModelNotFoundError",
      .code = "MORV-INF-MODEL-NOT-FOUND",
      .default_message = "Model not found. Please check your model configuration and try again."};
}

ErrorDeclaration APIConnectionError::declaration() {
  return {.name = "APIConnectionError",
          .code = "MORV-INF-API-CONNECTION",
          .default_message =
              "Unable to connect to the provider due to network issues or "
              "service downtime. Please try again later."};
}

// Separate from the connection error, so a caller can react to a timeout by raising its limit.
ErrorDeclaration APITimeoutError::declaration() {
  return {.name = "APITimeoutError",
          .code = "MORV-INF-API-TIMEOUT",
          .default_message =
              "The request to the model provider timed out. Try again or adjust "
              "the timeout setting."};
}

ErrorDeclaration ProviderConflictError::declaration() {
  return {.name = "ProviderConflictError",
          .code = "MORV-INF-CONFLICT",
          .default_message =
              "The request could not be completed due to a conflict with the "
              "current state of the resource."};
}

ErrorDeclaration InvokerRuntimeError::declaration() {
  return {.name = "InvokerRuntimeError",
          .code = "MORV-INF-RUNTIME",
          .default_message =
              "An unexpected error occurred during model invocation. Please try "
              "again or contact support if the problem persists."};
}

ErrorDeclaration MissingOutputItemError::declaration() {
  return {.name = "MissingOutputItemError",
          .code = "MORV-INF-MISSING-OUTPUT-ITEM",
          .default_message = "Language model output is missing required output item types."};
}

ErrorDeclaration FileOperationError::declaration() {
  return {.name = "FileOperationError",
          .code = "MORV-INF-FILE-OPERATION",
          .default_message = "File operation failed. Check the file and operation status."};
}

ErrorDeclaration SkillOperationError::declaration() {
  return {.name = "SkillOperationError",
          .code = "MORV-INF-SKILL-OPERATION",
          .default_message =
              "Skill operation failed. Please check the skill and operation "
              "status and try again."};
}

// The words in the code are in the reverse order of the class name, so a code cannot be derived
// from the name.
ErrorDeclaration OperationUnsupportedError::declaration() {
  return {.name = "OperationUnsupportedError",
          .code = "MORV-INF-UNSUPPORTED-OPERATION",
          .default_message =
              "Operation is unsupported. Please use a supported operation or "
              "provider and try again."};
}

}  // namespace morv_inference::exceptions
