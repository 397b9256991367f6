// Sends spans to an OpenTelemetry collector as OTLP/HTTP JSON.
//
// Each batch becomes one POST of an ExportTraceServiceRequest in its JSON
// mapping to "<endpoint>/v1/traces", through `platform::http::HttpClient`:
//
//   OtlpHttpJsonExporter exporter({.endpoint = "http://127.0.0.1:4318",
//                                  .headers = {{"Authorization", "Bearer ..."}}});
//   exporter.export_spans(batch);   // blocks the calling (worker) thread
//
// Use it behind a `BatchSpanProcessor`, which calls it from its own thread.
// Ids are hexadecimal, 64-bit integers and timestamps are JSON strings, and
// enumerations are numbers, as the OTLP JSON mapping requires. A transport
// failure or a status of 400 or more raises (the processor logs and counts
// it); header values are never logged.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "morv_core/json.hpp"
#include "platform/http/headers.hpp"
#include "platform/otel/span_processor.hpp"

namespace platform::http {
class HttpClient;
}  // namespace platform::http

namespace platform::otel {

class OtlpHttpJsonExporter final : public SpanExporter {
 public:
  struct Options {
    // The collector's base URL; "/v1/traces" is appended.
    std::string endpoint = "http://localhost:4318";
    platform::http::Headers headers = {};
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
  };

  explicit OtlpHttpJsonExporter(Options options);
  ~OtlpHttpJsonExporter() override;

  void export_spans(const ExportBatch& batch) override;
  void shutdown() override;

  const std::string& url() const noexcept { return url_; }

  // The request body for one batch.
  static morv_core::Json to_otlp_json(const ExportBatch& batch);

 private:
  Options options_;
  std::string url_;
  std::unique_ptr<platform::http::HttpClient> client_;
};

}  // namespace platform::otel
