// Errors raised on the way to AWS Bedrock by the AWS clients (botocore).
//
// The status comes from a service error's response metadata
// (`response.ResponseMetadata.HTTPStatusCode`) and is looked up in a status
// table of its own, which replaces the base table: 404 is an invalid request
// and 503 an internal error here, and 402, 422 and 529 have no row. Class
// paths recognised: the 67 "botocore.exceptions.<Name>" keys of
// `BEDROCK_EXCEPTION_MAPPING`. Attributes read: `response`.
#pragma once

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

extern const morv_core::StaticTable<ErrorTable> BEDROCK_EXCEPTION_MAPPING;

extern const morv_core::StaticTable<ErrorTable> BEDROCK_MESSAGE_PATTERN_MAPPING;

class BedrockExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "BedrockExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
  const ErrorTable& message_pattern_mapping() const override;
  const StatusTable& status_code_mapping() const override;

 protected:
  // `response["ResponseMetadata"]["HTTPStatusCode"]`, unchanged; never raises.
  morv_core::Json extract_status_code(const RawError& error) const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
