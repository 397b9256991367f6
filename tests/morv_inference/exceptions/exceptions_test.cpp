/*
 * Checks the invoker error family itself: how an error assembles its message and debug info, how
 * it prints, and how its class record supplies a code, a default message and a string mode.
 * Message and debug info belong to one error object, while the string mode lives in the class
 * record and is shared by every error of that class, so the tests that change it put it back.
 * Later tests declare classes of their own to show what a subclass inherits and when it draws a
 * warning.
 */
#include "morv_inference/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions {
namespace {

using morv_core::DebugInfo;
using morv_core::Json;
using morv_core::LogCapture;
using morv_core::LogLevel;

// The full text is kept here because the legacy test counts log entries by it.
constexpr std::string_view kPositionalWarning =
    "Passing class_name as first positional argument will be removed in v0.7. Use keyword "
    "arguments instead.";

// Restores the string modes that a test changes.
class StrModeGuard {
 public:
  // Runs on each way out of a test, a failed ASSERT included. The base class gets its verbose mode
  // back explicitly, and the two subclasses drop their own mode so that they inherit again.
  ~StrModeGuard() {
    BaseInvokerError::klass().set_str_mode(ErrorStrMode::kVerbose);
    ProviderAuthError::klass().clear_str_mode();
    ModelNotFoundError::klass().clear_str_mode();
  }
};

TEST(BaseInvokerErrorTest, NoArgumentsGivesDefaultMessageAndEmptyClassName) {
  ProviderRateLimitError error;
  EXPECT_EQ(error.message(), "The request was rate limited. Please try again later.");
  EXPECT_EQ(error.class_name(), "");
  // The class_name entry is present even when no name was given, so readers of the debug info can
  // rely on the key.
  EXPECT_EQ(error.debug_info().entries(), Json({{"class_name", ""}}));
  EXPECT_EQ(error.code(), "MORV-INF-RATE-LIMIT");
}

TEST(BaseInvokerErrorTest, ClassNamePrefixesTheMessage) {
  ModelNotFoundError with_default({.class_name = "OpenAILMInvoker"});
  EXPECT_EQ(with_default.message(),
            "[OpenAILMInvoker] Model not found. Please check your model configuration and try "
            "again.");
  ModelNotFoundError with_message({.message = "gone", .class_name = "X"});
  EXPECT_EQ(with_message.message(), "[X] gone");
  // An empty name counts as no name: the message gets no "[]" prefix.
  ModelNotFoundError empty_name({.message = "gone", .class_name = ""});
  EXPECT_EQ(empty_name.message(), "gone");
  EXPECT_EQ(empty_name.debug_info().at("class_name"), "");
}

TEST(BaseInvokerErrorTest, DebugInfoKeyOrderAndCallerEntries) {
  // The entries are chosen to collide with keys that the constructor writes itself, one with an
  // empty value and one with an outdated value.
  DebugInfo caller{{"request_id", "r-1"}, {"class_name", ""}, {"error_type", "old"}};
  // The snapshot is compared at the end to prove that building errors does not write into the
  // caller's object.
  const DebugInfo before = caller;
  auto raw = morv_test::raised({.class_path = "openai.RateLimitError", .message = "slow down"});
  ProviderRateLimitError first({.class_name = "Inv", .debug_info = caller, .error = raw});
  // Built from the same entries without a raw error. Anything the first error had leaked into the
  // shared object would show up here.
  ProviderRateLimitError second({.class_name = "Inv", .debug_info = caller});

  std::vector<std::string> keys;
  for (const auto& [key, value] : first.debug_info().entries().items()) {
    keys.push_back(key);
  }
  // The caller's keys keep their places; an empty "class_name" is filled in
  // place and "error_type" replaced in place.
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "class_name", "error_type",
                                            "original_message", "traceback"}));
  EXPECT_EQ(first.debug_info().at("class_name"), "Inv");
  EXPECT_EQ(first.debug_info().at("error_type"), "RateLimitError");
  EXPECT_EQ(first.debug_info().at("original_message"), "slow down");
  // The traceback names the full class path, while error_type keeps just its last segment.
  EXPECT_EQ(first.debug_info().at("traceback"), "openai.RateLimitError: slow down\n");
  EXPECT_EQ(caller, before);
  EXPECT_FALSE(second.debug_info().contains("original_message"));
  // With no raw error to take a type from, the caller's own value stays.
  EXPECT_EQ(second.debug_info().at("error_type"), "old");
}

TEST(BaseInvokerErrorTest, CallerClassNameEntryWinsAndAnyKeyIsCopied) {
  // A class_name that the caller filled in is kept in the debug info, in contrast to the empty one
  // in the test before. Keys such as "self" get no special treatment.
  ProviderAuthError error(
      {.class_name = "Inv", .debug_info = DebugInfo{{"class_name", "Other"}, {"self", 1}}});
  EXPECT_EQ(error.debug_info().entries(), Json({{"class_name", "Other"}, {"self", 1}}));
  // The error's own name still comes from the class_name argument, so it can differ from the debug
  // entry.
  EXPECT_EQ(error.class_name(), "Inv");
}

TEST(BaseInvokerErrorTest, UnraisedErrorHasNoTraceback) {
  // The empty message is deliberate: original_message must be recorded even when it is blank, and
  // the traceback key must be left out entirely, not stored empty.
  auto raw = RawError::unraised(morv_test::provider_error({.class_path = "x.Y", .message = ""}));
  InvokerRuntimeError error({.class_name = "", .error = raw});
  EXPECT_EQ(error.debug_info().entries(),
            Json({{"class_name", ""}, {"error_type", "Y"}, {"original_message", ""}}));
}

TEST(BaseInvokerErrorTest, TracebackListsCausesFirst) {
  std::exception_ptr chained;
  try {
    try {
      throw morv_core::ValueError("inner");
    } catch (...) {
      // Attaches the ValueError being handled as the cause of the new error, which gives the
      // traceback a chain of two to print.
      std::throw_with_nested(morv_test::provider_error({.class_path = "p.Outer", .message = "o"}));
    }
  } catch (...) {
    chained = std::current_exception();
  }
  // The type comes from the outermost error, although the traceback starts with the innermost
  // cause.
  InvokerRuntimeError error({.class_name = "", .error = chained});
  EXPECT_EQ(error.debug_info().at("error_type"), "Outer");
  EXPECT_EQ(error.debug_info().at("traceback"),
            "ValueError: inner\n\nThe above exception was the direct cause of the following "
            "exception:\n\np.Outer: o\n");
}

// The old positional form puts the class name first and an optional message second. Positional
// values win over the named fields, and each such construction logs one warning.
TEST(BaseInvokerErrorTest, LegacyPositionalForms) {
  LogCapture capture;
  ProviderAuthError one({.class_name = "Ignored", .legacy_args = {"Cls"}});
  EXPECT_EQ(one.class_name(), "Cls");
  // An empty second position means that no message was given, so the named "kw" survives. The next
  // case passes "pos" there and replaces it.
  ProviderAuthError two(
      {.message = "kw", .class_name = "Ignored", .legacy_args = {"Cls", std::nullopt}});
  EXPECT_EQ(two.message(), "[Cls] kw");
  ProviderAuthError two_with_message({.message = "kw", .legacy_args = {"Cls", "pos"}});
  EXPECT_EQ(two_with_message.message(), "[Cls] pos");
  // Three constructions so far, three warnings.
  EXPECT_EQ(capture.count(LogLevel::kWarning, kPositionalWarning), 3u);

  try {
    // Three values are one too many, so the constructor itself throws and no error object results.
    ProviderAuthError({.legacy_args = {"a", "b", "c"}});
    FAIL() << "three positional arguments were accepted";
  } catch (const morv_core::TypeError& error) {
    EXPECT_STREQ(error.what(),
                 "BaseInvokerError() takes at most 2 positional arguments but 3 were given.");
  }
  // The count rises to four although the construction failed, so the warning is logged before the
  // number of arguments is checked.
  EXPECT_EQ(capture.count(LogLevel::kWarning, kPositionalWarning), 4u);
}

TEST(BaseInvokerErrorTest, VerboseLayout) {
  ProviderInternalError error(
      {.message = "boom", .class_name = "Inv", .debug_info = DebugInfo{{"lines", "a\nb\n"}}});
  // Each newline inside a value is followed by four spaces, so "a\nb\n" is printed as a, an
  // indented b and a line of four spaces. The class_name entry comes last because the caller's
  // entries keep their places.
  EXPECT_EQ(error.verbose(),
            "ProviderInternalError: [Inv] boom\n"
            "Debug Info:\n"
            "  lines: a\n"
            "    b\n"
            "    \n"
            "  class_name: Inv");
  // A carriage return is no line break of the dump.
  EXPECT_EQ(BaseInvokerError::indent_continuation_lines(Json("x\r\ny")), "x\r\n    y");
  // A value that isn't text is printed in its JSON form.
  EXPECT_EQ(BaseInvokerError::indent_continuation_lines(Json(429)), "429");
}

TEST(BaseInvokerErrorTest, VerboseDumpOfARaisedRawErrorEndsInIndentedBlankLine) {
  auto raw = morv_test::raised({.class_path = "httpx.ReadTimeout", .message = "timed out"});
  APITimeoutError error({.class_name = "Inv", .error = raw});
  // The recorded traceback ends in a newline, and the indentation rule turns that into the four
  // trailing spaces. Trimming the dump would break this layout.
  EXPECT_EQ(error.verbose(),
            "APITimeoutError: [Inv] The request to the model provider timed out. Try again or "
            "adjust the timeout setting.\n"
            "Debug Info:\n"
            "  class_name: Inv\n"
            "  error_type: ReadTimeout\n"
            "  original_message: timed out\n"
            "  traceback: httpx.ReadTimeout: timed out\n"
            "    ");
}

TEST(BaseInvokerErrorTest, StringModesPerClassAndInherited) {
  // Modes are shared by all errors of a class, so without the guard a failure halfway through
  // would change what later tests print.
  StrModeGuard guard;
  ProviderAuthError auth({.message = "it's", .class_name = ""});
  ModelNotFoundError missing({.message = "m", .class_name = ""});

  // Verbose is the starting mode, inherited from the base class.
  EXPECT_EQ(auth.str(), auth.verbose());
  ProviderAuthError::klass().set_str_mode(ErrorStrMode::kMessage);
  EXPECT_EQ(auth.str(), "it's");
  // The quote style follows the text, as in Python: a message with an apostrophe is put in double
  // quotes, while plain "m" below gets single quotes.
  EXPECT_EQ(auth.repr(), "ProviderAuthError(\"it's\")");
  EXPECT_EQ(missing.str(), missing.verbose());  // Other classes keep theirs.

  // Setting the mode on the base reaches this existing error, because its class has no mode of its
  // own and the lookup happens when the text is asked for.
  BaseInvokerError::klass().set_str_mode("message");
  EXPECT_EQ(missing.repr(), "ModelNotFoundError('m')");
  BaseInvokerError::klass().set_str_mode("VERBOSE");  // Not the member's text.
  EXPECT_EQ(missing.str(), "m");
  BaseInvokerError::klass().set_str_mode("verbose");
  EXPECT_EQ(missing.str(), missing.verbose());
  // Clearing is not the same as setting verbose: the class goes back to following its parent,
  // which is verbose again by now.
  ProviderAuthError::klass().clear_str_mode();
  EXPECT_EQ(auth.str(), auth.verbose());
}

// The codes and names here are what callers match on, so a change in this table is a change of the
// public contract.
TEST(ErrorCatalogueTest, CodesAndDefaultMessages) {
  struct Row {
    // A pointer to the base lets one table hold all the classes while each object keeps its real
    // type.
    std::shared_ptr<BaseInvokerError> error;
    std::string_view name;
    std::string_view code;
  };
  const std::vector<Row> rows = {
      {std::make_shared<ProviderInvalidArgsError>(), "ProviderInvalidArgsError",
       "MORV-INF-INVALID-ARGS"},
      {std::make_shared<ContextOverflowError>(), "ContextOverflowError",
       "MORV-INF-CONTEXT-OVERFLOW"},
      {std::make_shared<ProviderAuthError>(), "ProviderAuthError", "MORV-INF-AUTH"},
      {std::make_shared<ProviderRateLimitError>(), "ProviderRateLimitError", "MORV-INF-RATE-LIMIT"},
      {std::make_shared<ProviderBillingError>(), "ProviderBillingError", "MORV-INF-BILLING"},
      {std::make_shared<ProviderInternalError>(), "ProviderInternalError",
       "MORV-INF-PROVIDER-INTERNAL"},
      {std::make_shared<ProviderOverloadedError>(), "ProviderOverloadedError",
       "MORV-INF-OVERLOADED"},
      {std::make_shared<ModelNotFoundError>(), "ModelNotFoundError", "MORV-INF-MODEL-NOT-FOUND"},
      {std::make_shared<APIConnectionError>(), "APIConnectionError", "MORV-INF-API-CONNECTION"},
      {std::make_shared<APITimeoutError>(), "APITimeoutError", "MORV-INF-API-TIMEOUT"},
      {std::make_shared<ProviderConflictError>(), "ProviderConflictError", "MORV-INF-CONFLICT"},
      {std::make_shared<InvokerRuntimeError>(), "InvokerRuntimeError", "MORV-INF-RUNTIME"},
      {std::make_shared<MissingOutputItemError>(), "MissingOutputItemError",
       "MORV-INF-MISSING-OUTPUT-ITEM"},
      {std::make_shared<FileOperationError>(), "FileOperationError", "MORV-INF-FILE-OPERATION"},
      {std::make_shared<SkillOperationError>(), "SkillOperationError", "MORV-INF-SKILL-OPERATION"},
      {std::make_shared<OperationUnsupportedError>(), "OperationUnsupportedError",
       "MORV-INF-UNSUPPORTED-OPERATION"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error->error_class().name(), row.name);
    EXPECT_EQ(row.error->code(), row.code);
    // With no class name there is no prefix, so the message has to equal the default exactly.
    EXPECT_EQ(row.error->message(), row.error->default_message());
    EXPECT_FALSE(row.error->error_class().is_abstract()) << row.name;
    EXPECT_TRUE(row.error->error_class().is_subclass_of(BaseInvokerError::klass()));
  }
  EXPECT_EQ(ProviderBillingError().default_message(),
            "The provider account cannot be billed. Prepaid credits are exhausted or a spend "
            "limit has been reached. Update the account billing details and try again.");
  // Abstract is a flag in the class record, not C++ abstractness: the next line still constructs a
  // BaseInvokerError directly.
  EXPECT_TRUE(BaseInvokerError::klass().is_abstract());
  EXPECT_EQ(BaseInvokerError().message(), "An error occurred during model invocation.");
}

TEST(ErrorCatalogueTest, VariantFactories) {
  // A variant changes the message of one error and leaves the code and the default message of its
  // class alone.
  ProviderAuthError org = ProviderAuthError::no_organization();
  EXPECT_EQ(org.message(), "Ensure the API key belongs to a valid organization.");
  EXPECT_EQ(org.code(), "MORV-INF-AUTH");
  EXPECT_EQ(org.default_message(),
            "Authorization failed due to issue with API Key. Check your API key and try again.");

  // The braces hold the class name and the debug info, in that order. The caller's entry stays in
  // front, and class_name is added after it.
  ProviderRateLimitError quota =
      ProviderRateLimitError::insufficient_quota({"Inv", DebugInfo{{"k", 1}}});
  EXPECT_EQ(quota.code(), "MORV-INF-RATE-LIMIT");
  EXPECT_EQ(quota.message(),
            "[Inv] The account has insufficient quota. Check your plan and billing details.");
  EXPECT_EQ(quota.debug_info().entries(), Json({{"k", 1}, {"class_name", "Inv"}}));
}

// A caller's own error classes.
class UncodedError : public DeclareError<UncodedError, BaseInvokerError> {
 public:
  // Gives no code and has no coded parent to borrow from, so the general MORV-INF-UNKNOWN applies.
  static ErrorDeclaration declaration() { return {.name = "UncodedError"}; }
  using DeclareError::DeclareError;
};

class UncodedAuthError : public DeclareError<UncodedAuthError, ProviderAuthError> {
 public:
  // Also without a code, but its parent has one, so MORV-INF-AUTH is inherited. That still draws a
  // warning.
  static ErrorDeclaration declaration() { return {.name = "UncodedAuthError"}; }
  using DeclareError::DeclareError;
};

class AbstractError : public DeclareError<AbstractError, ProviderAuthError> {
 public:
  // Declaring the class abstract states that the missing code is intended, which is why it draws
  // no warning.
  static ErrorDeclaration declaration() { return {.name = "AbstractError", .abstract = true}; }
  using DeclareError::DeclareError;
};

class QuotaError : public DeclareError<QuotaError, ProviderRateLimitError> {
 public:
  // A code of its own makes this class concrete, while the default message still comes from the
  // parent.
  static ErrorDeclaration declaration() { return {.name = "QuotaError", .code = "MORV-INF-QUOTA"}; }
  using DeclareError::DeclareError;
};

TEST(ErrorSubclassTest, CodesAreInheritedOrFallBackWithAWarning) {
  // The capture has to be open before the class records below are first asked for, or their
  // warnings would go unseen.
  LogCapture capture;
  EXPECT_EQ(UncodedError::klass().code(), "MORV-INF-UNKNOWN");
  // A class without its own code is treated as abstract even though its declaration does not say
  // so.
  EXPECT_TRUE(UncodedError::klass().is_abstract());
  EXPECT_TRUE(capture.contains(LogLevel::kWarning,
                               "UncodedError does not define a `code`. Using MORV-INF-UNKNOWN. "
                               "Define a `code` such as `MORV-INF-<NAME>` to make this error "
                               "identifiable."));
  EXPECT_EQ(UncodedAuthError::klass().code(), "MORV-INF-AUTH");
  EXPECT_TRUE(UncodedAuthError::klass().is_abstract());
  EXPECT_TRUE(capture.contains(LogLevel::kWarning,
                               "UncodedAuthError does not define a `code`. Using MORV-INF-AUTH."));
  // Taken after the two uncoded classes have warned, so an equal count later proves that the
  // abstract and the coded class added nothing.
  const std::size_t warnings = capture.messages(LogLevel::kWarning).size();
  EXPECT_TRUE(AbstractError::klass().is_abstract());
  EXPECT_EQ(QuotaError::klass().code(), "MORV-INF-QUOTA");
  EXPECT_FALSE(QuotaError::klass().is_abstract());
  EXPECT_EQ(capture.messages(LogLevel::kWarning).size(), warnings);

  QuotaError quota({.class_name = "Inv"});
  EXPECT_EQ(quota.message(), "[Inv] The request was rate limited. Please try again later.");
  // The template argument picks the class to build, so the parent's factory supplies the quota
  // message and QuotaError supplies the code.
  QuotaError variant = ProviderRateLimitError::insufficient_quota<QuotaError>();
  EXPECT_EQ(variant.code(), "MORV-INF-QUOTA");
  ProviderRateLimitError::klass().set_str_mode(ErrorStrMode::kMessage);
  EXPECT_EQ(quota.str(), quota.message());  // Inherited from its parent class.
  // StrModeGuard does not reset this class, so its mode is cleared by hand; otherwise later rate
  // limit errors would print without their debug info.
  ProviderRateLimitError::klass().clear_str_mode();
}

TEST(ErrorSubclassTest, ThrownCopiesKeepTheirClass) {
  // The name in braces goes to the factory, and the resulting error is moved behind an exception
  // pointer, as it would be after a real throw.
  std::exception_ptr ptr = ProviderAuthError::no_organization({"Inv"}).to_exception_ptr();
  const BaseInvokerError* error = as_invoker_error(ptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error_class().name(), "ProviderAuthError");
  // raise() is called through a reference to the base and still throws the real class. A plain
  // throw of the dereferenced pointer would slice the error down to BaseInvokerError.
  EXPECT_THROW(error->raise(), ProviderAuthError);
  // An exception outside the family gives null, which callers use to tell the two kinds apart.
  EXPECT_EQ(as_invoker_error(std::make_exception_ptr(morv_core::ValueError("x"))), nullptr);
}

// No class name is picked up from thread state: only the one given counts.
TEST(ClassNameTest, OnlyAGivenClassNamePrefixesTheMessage) {
  // The four cases cover no name, a given name and an empty name; the last behaves like the first.
  EXPECT_EQ(ModelNotFoundError({.message = "m"}).message(), "m");
  EXPECT_EQ(ModelNotFoundError({.message = "m"}).class_name(), "");
  EXPECT_EQ(ModelNotFoundError({.message = "m", .class_name = "Inner"}).message(), "[Inner] m");
  EXPECT_EQ(ModelNotFoundError({.message = "m", .class_name = ""}).message(), "m");
}

}  // namespace
}  // namespace morv_inference::exceptions
