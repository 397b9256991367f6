/*
 * Holds the non-template helpers of `HookedClient`, which word the error for a client type that
 * has no close method.
 */
#include "morv_inference/client_management/hooked_client.hpp"

#include <boost/core/demangle.hpp>

namespace morv_inference::client_management::hooked_client_detail {

std::string short_type_name(const std::type_info& type) {
  std::string name = boost::core::demangle(type.name());
  // Only the outer class is named; namespaces inside template arguments stay.
  const auto template_start = name.find('<');
  // The search runs backwards from the first "<", or from the end when there is none:
  // "a::Box<b::Item>" becomes "Box<b::Item>".
  const auto scope = name.rfind("::", template_start);
  if (scope != std::string::npos) {
    name.erase(0, scope + 2);
  }
  return name;
}

void throw_no_close_method(const std::type_info& type) {
  throw morv_core::ValueError("Client of type '" + short_type_name(type) +
                              "' does not expose a standard close method (aclose, coroutine "
                              "close, or sync close). Provide an explicit teardown hook or pass "
                              "noop_hook for unmanaged clients.");
}

}  // namespace morv_inference::client_management::hooked_client_detail
