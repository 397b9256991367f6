#include "platform/otel/otlp_http_exporter.hpp"

#include <cmath>

#include "morv_core/concurrency.hpp"
#include "morv_core/utf8.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/request.hpp"

namespace platform::otel {
namespace {

using morv_core::Json;

constexpr std::string_view kTracesPath = "/v1/traces";

// Enumeration numbers of the OTLP protocol.
int otlp_kind(SpanKind kind) {
  switch (kind) {
    case SpanKind::kInternal:
      return 1;
    case SpanKind::kServer:
      return 2;
    case SpanKind::kClient:
      return 3;
    case SpanKind::kProducer:
      return 4;
    case SpanKind::kConsumer:
      return 5;
  }
  return 0;
}

int otlp_status(StatusCode code) {
  switch (code) {
    case StatusCode::kUnset:
      return 0;
    case StatusCode::kOk:
      return 1;
    case StatusCode::kError:
      return 2;
  }
  return 0;
}

// The JSON writer refuses ill-formed UTF-8, and one refused string would
// lose the whole batch; each text is repaired on its own instead, so only
// its bad bytes change.
Json text(std::string_view value) {
  return morv_core::to_valid_utf8(value);
}

Json any_value(const AttributeValue& value) {
  return std::visit(
      [](const auto& held) -> Json {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, bool>) {
          return Json{{"boolValue", held}};
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // 64-bit integers travel as strings in the JSON mapping.
          return Json{{"intValue", std::to_string(held)}};
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(held)) {
            return Json{{"doubleValue", "NaN"}};
          }
          if (std::isinf(held)) {
            return Json{{"doubleValue", held > 0 ? "Infinity" : "-Infinity"}};
          }
          return Json{{"doubleValue", held}};
        } else {
          return Json{{"stringValue", text(held)}};
        }
      },
      value);
}

Json key_values(const Attributes& attributes) {
  Json list = Json::array();
  for (const Attribute& attribute : attributes) {
    list.push_back(Json{{"key", text(attribute.key)}, {"value", any_value(attribute.value)}});
  }
  return list;
}

Json span_json(const SpanData& span) {
  Json events = Json::array();
  for (const SpanEvent& event : span.events) {
    events.push_back(Json{{"timeUnixNano", std::to_string(event.time_unix_nano)},
                          {"name", text(event.name)},
                          {"attributes", key_values(event.attributes)}});
  }
  Json status{{"code", otlp_status(span.status)}};
  if (!span.status_message.empty()) {
    status["message"] = text(span.status_message);
  }
  Json out{{"traceId", span.context.trace_id}, {"spanId", span.context.span_id}};
  if (!span.parent_span_id.empty()) {
    out["parentSpanId"] = span.parent_span_id;
  }
  out["name"] = text(span.name);
  out["kind"] = otlp_kind(span.kind);
  out["startTimeUnixNano"] = std::to_string(span.start_time_unix_nano);
  out["endTimeUnixNano"] = std::to_string(span.end_time_unix_nano);
  out["attributes"] = key_values(span.attributes);
  out["events"] = std::move(events);
  out["status"] = std::move(status);
  return out;
}

std::string traces_url(std::string endpoint) {
  while (!endpoint.empty() && endpoint.back() == '/') {
    endpoint.pop_back();
  }
  return endpoint + std::string(kTracesPath);
}

}  // namespace

OtlpHttpJsonExporter::OtlpHttpJsonExporter(Options options)
    : options_(std::move(options)), url_(traces_url(options_.endpoint)) {
  platform::http::ClientOptions client_options;
  client_options.timeout = options_.timeout;
  client_options.limits.max_body_bytes = 1 << 20;
  client_ = std::make_unique<platform::http::HttpClient>(std::move(client_options));
}

OtlpHttpJsonExporter::~OtlpHttpJsonExporter() = default;

Json OtlpHttpJsonExporter::to_otlp_json(const ExportBatch& batch) {
  // One scope entry per instrumentation scope, in order of first appearance.
  Json scope_spans = Json::array();
  std::vector<std::pair<std::string, std::string>> scopes;
  for (const SpanData& span : batch.spans) {
    std::size_t index = 0;
    while (index < scopes.size() && !(scopes[index].first == span.scope_name &&
                                      scopes[index].second == span.scope_version)) {
      ++index;
    }
    if (index == scopes.size()) {
      scopes.emplace_back(span.scope_name, span.scope_version);
      Json scope{{"name", text(span.scope_name)}};
      if (!span.scope_version.empty()) {
        scope["version"] = text(span.scope_version);
      }
      scope_spans.push_back(Json{{"scope", std::move(scope)}, {"spans", Json::array()}});
    }
    scope_spans[index]["spans"].push_back(span_json(span));
  }
  Json resource_spans = Json::array();
  resource_spans.push_back(Json{{"resource", Json{{"attributes", key_values(batch.resource)}}},
                                {"scopeSpans", std::move(scope_spans)}});
  return Json{{"resourceSpans", std::move(resource_spans)}};
}

void OtlpHttpJsonExporter::export_spans(const ExportBatch& batch) {
  if (batch.spans.empty()) {
    return;
  }
  auto request = platform::http::HttpRequest::post_json(url_, to_otlp_json(batch));
  for (const auto& [name, value] : options_.headers) {
    request.headers.set(name, value);
  }
  const auto response = morv_core::run_sync([&] { return client_->send(std::move(request)); });
  response.raise_for_status();
}

void OtlpHttpJsonExporter::shutdown() {
  client_->close();
}

}  // namespace platform::otel
