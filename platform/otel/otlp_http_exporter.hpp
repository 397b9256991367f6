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
// enumerations are numbers, as the OTLP JSON mapping requires.
//
// A busy collector does not lose the batch: a 429, 502, 503 or 504 answer and
// a transport failure (a refused or reset connection, a step out of time) are
// retried after a wait, the collector's Retry-After (seconds or an HTTP date)
// when it sends one, else an exponential backoff from `initial_backoff`,
// doubling up to `max_backoff`, each wait moved by up to a fifth either way so
// that many exporters do not return together. `timeout` bounds the export of a
// batch as a whole, attempts and waits together: a wait that would end past it
// is not begun. What still fails raises (the processor logs and counts it):
// the last answer's status error, the last transport failure, or
// `morv_core::TimeoutError` when the time ran out during an attempt. Other
// statuses of 400 or more raise at once. Header values are never logged.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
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
    // Bounds one batch's export, every attempt and every wait included.
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    std::chrono::milliseconds initial_backoff = std::chrono::seconds(1);
    std::chrono::milliseconds max_backoff = std::chrono::seconds(32);
  };

  explicit OtlpHttpJsonExporter(Options options);
  ~OtlpHttpJsonExporter() override;

  void export_spans(const ExportBatch& batch) override;
  // Gives up when a stop is requested on `stop`, mid-attempt or mid-wait,
  // raising the cancellation.
  void export_stoppable(const ExportBatch& batch, std::stop_token stop) override;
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
