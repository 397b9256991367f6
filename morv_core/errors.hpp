// Error kinds shared by the whole library.
//
// The library reports failures with the kinds a Python caller of the same API
// would know (`ValueError`, `TypeError`, ...). Each kind derives from the
// nearest standard exception, so `catch (const std::invalid_argument&)` still
// works, and from `PyException`, which names the kind for printed forms and
// lets one `catch` take every kind. The Python hierarchy is kept where it
// matters to callers: `TimeoutError` and `FileNotFoundError` are `OSError`s,
// `NotImplementedError` is a `RuntimeError`, `JSONDecodeError` is a
// `ValueError`.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace morv_core {

// Mixin naming the kind of an exception. Never thrown on its own.
class PyException {
 public:
  virtual ~PyException() = default;
  // The kind's name as Python prints it: "ValueError", "KeyError", ...
  virtual const char* type_name() const noexcept = 0;
};

class ValueError : public std::invalid_argument, public PyException {
 public:
  explicit ValueError(const std::string& message) : std::invalid_argument(message) {}
  const char* type_name() const noexcept override { return "ValueError"; }
};

class TypeError : public std::invalid_argument, public PyException {
 public:
  explicit TypeError(const std::string& message) : std::invalid_argument(message) {}
  const char* type_name() const noexcept override { return "TypeError"; }
};

class KeyError : public std::out_of_range, public PyException {
 public:
  explicit KeyError(const std::string& message) : std::out_of_range(message) {}
  const char* type_name() const noexcept override { return "KeyError"; }
};

class IndexError : public std::out_of_range, public PyException {
 public:
  explicit IndexError(const std::string& message) : std::out_of_range(message) {}
  const char* type_name() const noexcept override { return "IndexError"; }
};

class AttributeError : public std::logic_error, public PyException {
 public:
  explicit AttributeError(const std::string& message) : std::logic_error(message) {}
  const char* type_name() const noexcept override { return "AttributeError"; }
};

class RuntimeError : public std::runtime_error, public PyException {
 public:
  explicit RuntimeError(const std::string& message) : std::runtime_error(message) {}
  const char* type_name() const noexcept override { return "RuntimeError"; }
};

// Raised where a nested value is deeper than the library walks (Python raises
// it when recursion runs out); outside input must never exhaust the stack.
class RecursionError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  const char* type_name() const noexcept override { return "RecursionError"; }
};

class NotImplementedError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  const char* type_name() const noexcept override { return "NotImplementedError"; }
};

class OSError : public std::runtime_error, public PyException {
 public:
  explicit OSError(const std::string& message) : std::runtime_error(message) {}
  const char* type_name() const noexcept override { return "OSError"; }
};

class TimeoutError : public OSError {
 public:
  using OSError::OSError;
  const char* type_name() const noexcept override { return "TimeoutError"; }
};

class FileNotFoundError : public OSError {
 public:
  using OSError::OSError;
  const char* type_name() const noexcept override { return "FileNotFoundError"; }
};

class PermissionError : public OSError {
 public:
  using OSError::OSError;
  const char* type_name() const noexcept override { return "PermissionError"; }
};

class ConnectionError : public OSError {
 public:
  using OSError::OSError;
  const char* type_name() const noexcept override { return "ConnectionError"; }
};

class ImportError : public std::runtime_error, public PyException {
 public:
  explicit ImportError(const std::string& message) : std::runtime_error(message) {}
  const char* type_name() const noexcept override { return "ImportError"; }
};

class JSONDecodeError : public ValueError {
 public:
  using ValueError::ValueError;
  const char* type_name() const noexcept override { return "JSONDecodeError"; }
};

class UnicodeDecodeError : public ValueError {
 public:
  using ValueError::ValueError;
  const char* type_name() const noexcept override { return "UnicodeDecodeError"; }
};

// The kind's name of any exception: the Python name for library kinds,
// "Exception" for anything else.
std::string exception_type_name(const std::exception& error);
// The same for a captured exception; "Exception" for one not derived from
// std::exception.
std::string exception_type_name(const std::exception_ptr& error);

// True when `error` holds Asio's cancellation (`operation_aborted`). Code that
// catches broadly must rethrow these untouched.
bool is_cancellation(const std::exception_ptr& error);

}  // namespace morv_core
