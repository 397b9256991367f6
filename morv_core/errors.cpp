/*
 * Names the kind of an exception and recognises Asio cancellation, rethrowing a captured exception
 * inside a try block to learn its type.
 */
#include "morv_core/errors.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace morv_core {

std::string exception_type_name(const std::exception& error) {
  // A cross cast: PyException is not derived from std::exception, so only a run-time check finds
  // it.
  if (const auto* named = dynamic_cast<const PyException*>(&error)) {
    return named->type_name();
  }
  return "Exception";
}

std::string exception_type_name(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return exception_type_name(caught);
  } catch (...) {
    return "Exception";
  }
}

bool is_cancellation(const std::exception_ptr& error) {
  // Rethrowing a null pointer is undefined behaviour, so it is answered first.
  if (!error) {
    return false;
  }
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& failure) {
    return failure.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace morv_core
