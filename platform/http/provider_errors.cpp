/*
 * Turns failed HTTP exchanges into provider-style error values, which are returned for the caller
 * to throw. A response with an error status takes its class path from name_for_status and its
 * details from status_error_info; a failure without a response is built by responseless_error,
 * which translated_transport_error also uses as its base. No state is kept between calls.
 */
#include "platform/http/provider_errors.hpp"

#include <utility>

#include "morv_core/python_repr.hpp"
#include "platform/http/read_limits.hpp"
#include "platform/http/response.hpp"
#include "platform/http/transport_error.hpp"

namespace platform::http {

std::string_view name_for_status(int status, std::span<const StatusClass> table,
                                 std::string_view server_error, std::string_view other) {
  // The first matching row wins, and a row beats the 500 rule: with only 400 in the table, 503
  // gives server_error and 404 gives other.
  for (const StatusClass& row : table) {
    if (row.status == status) {
      return row.name;
    }
  }
  return status >= 500 ? server_error : other;
}

RawProviderErrorInfo status_error_info(const HttpResponse& response, std::string_view class_path) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path);
  info.status_code = response.status;
  info.body_text = response.body;
  info.headers = response.headers.to_map();
  info.body = parse_json_or_none(response.body);
  // A JSON body {"a": null} reads "Error code: 400 - {'a': None}", while an empty body leaves out
  // the dash.
  const std::string shown = info.body ? morv_core::py_repr(*info.body) : response.body;
  info.message = "Error code: " + std::to_string(response.status) +
                 (shown.empty() ? std::string() : " - " + shown);
  return info;
}

RawProviderError responseless_error(std::string_view class_path, std::string message) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path);
  info.message = std::move(message);
  info.attributes["response"] = nullptr;
  return RawProviderError(std::move(info));
}

RawProviderError translated_transport_error(const RawProviderError& failure,
                                            std::string_view timeout_path,
                                            std::string_view connection_path) {
  const bool timed_out = failure.class_path().ends_with("Timeout");
  // Held by value, so nothing refers to the temporary error once this statement ends.
  RawProviderErrorInfo info =
      responseless_error(timed_out ? timeout_path : connection_path,
                         timed_out ? "Request timed out." : "Connection error.")
          .info();
  info.body_text = failure.what();
  // The limit an answer passed stays readable: that is no connection error.
  const std::string limit(kReadLimitAttribute);
  if (failure.info().attributes.contains(limit)) {
    info.attributes[limit] = failure.info().attributes.at(limit);
  }
  return RawProviderError(std::move(info));
}

}  // namespace platform::http
