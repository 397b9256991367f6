// Errors of calls to the Jina service over plain HTTP, by status alone: every
// 5xx is a server-side error (502, 503, 504 and 529 overloaded). The status
// is the error's own `status`, else `response.status_code`.
#pragma once

#include <vector>

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

inline constexpr int HTTP_SERVER_ERROR_MIN = 500;
inline constexpr int HTTP_SERVER_ERROR_MAX = 600;  // Not included.
extern const morv_core::StaticTable<std::vector<int>> HTTP_OVERLOADED_STATUSES;

// Every 5xx to an internal error, then the base table, then the overloaded
// statuses laid over them: 107 rows, 500 to 599 first.
StatusTable build_jina_status_code_mapping();

extern const morv_core::StaticTable<StatusTable> JINA_STATUS_CODE_MAPPING;

class JinaExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "JinaExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const StatusTable& status_code_mapping() const override;

 protected:
  // `status` unless null, else `response.status_code`, unchanged.
  morv_core::Json extract_status_code(const RawError& error) const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
