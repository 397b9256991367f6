// Failures common to every provider: those of the HTTP transport beneath the
// provider clients (connection, protocol and proxy failures, timeouts) and
// the HTTP status that an error's response carries.
//
// It always runs last in an extractor, after the provider's own strategies.
// The status of `response.status_code` decides before the class path, so a
// transport error that carries a listed status is classified by its status.
//
// Class paths recognised (raised by the HTTP platform layer for transport
// failures): "httpx.RemoteProtocolError", "httpx.ConnectError",
// "httpx.ReadError", "httpx.WriteError", "httpx.CloseError",
// "httpx.ProxyError" (connection errors) and "httpx.ConnectTimeout",
// "httpx.ReadTimeout", "httpx.WriteTimeout", "httpx.PoolTimeout" (timeouts).
#pragma once

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

extern const morv_core::StaticTable<ErrorTable> HTTP_ERROR_MAPPING;

class CommonExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "CommonExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;

 protected:
  // `response.status_code`, unchanged; null without a response.
  morv_core::Json extract_status_code(const RawError& error) const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
