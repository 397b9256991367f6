/*
 * Turns batches of span data into OTLP JSON and posts them to a collector, holding the calling
 * thread until the export succeeds or fails. A batch becomes one request, which a coroutine sends
 * again after a transport failure or a retryable status. One deadline, fixed when sending starts,
 * covers the attempts and the pauses between them. A stop token given to the export cancels that
 * coroutine, whether it is sending or pausing.
 */
#include "platform/otel/otlp_http_exporter.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <locale>
#include <random>
#include <sstream>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/utf8.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/request.hpp"
#include "platform/raw_provider_error.hpp"

namespace platform::otel {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using morv_core::Json;
using std::chrono::milliseconds;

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
  // Reached only by a value outside the enumerators; 0 is the protocol's unspecified kind.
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

// Dispatches on the exact type held, so a bool is never taken for an integer. An integer 42
// becomes {"intValue": "42"}. Whatever is not bool, integer or double reaches the last branch and
// must convert to a string view.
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
          // JSON has no literals for NaN and the infinities, so they travel as the strings that
          // the protobuf JSON mapping defines.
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

// Times are written as decimal strings, like other 64-bit integers in this mapping. The ids are
// passed on unconverted, since OTLP's JSON form carries them as hexadecimal text. Empty optional
// members are left out.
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
  // A span without a parent is a root span, which OTLP shows by the absence of this member.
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
  // Endpoints with and without trailing slashes give the same URL: one ending in "/base//" ends in
  // "/base/v1/traces". The empty check must come first, because back() on an empty string is
  // undefined.
  while (!endpoint.empty() && endpoint.back() == '/') {
    endpoint.pop_back();
  }
  return endpoint + std::string(kTracesPath);
}

// The answers OTLP/HTTP names as worth another try.
bool is_retryable_status(int status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

// The wait a Retry-After header asks for, given as seconds or as an HTTP date
// (IMF-fixdate); none when there is none or it cannot be read.
std::optional<milliseconds> retry_after(const platform::http::Headers& headers) {
  const std::optional<std::string> value = headers.get("Retry-After");
  if (!value) {
    return std::nullopt;
  }
  // Trims blanks: for " 120 " first is 1 and the last digit is at 3, so three characters are kept.
  // An all-blank value becomes empty text, fails both readings below and gives no wait.
  const std::size_t first = value->find_first_not_of(" \t");
  const std::string text = first == std::string::npos
                               ? std::string()
                               : value->substr(first, value->find_last_not_of(" \t") + 1 - first);
  // Nine digits at most keep std::stol from overflowing even where long has 32 bits. A longer
  // number falls through to the date reading, which rejects it.
  if (!text.empty() && text.size() <= 9 &&
      text.find_first_not_of("0123456789") == std::string::npos) {
    return std::chrono::seconds(std::stol(text));
  }
  std::tm when{};
  std::istringstream in(text);
  // Day and month names in HTTP dates are English, so they must not be matched against the
  // process's global locale.
  in.imbue(std::locale::classic());
  in >> std::get_time(&when, "%a, %d %b %Y %H:%M:%S GMT");
  if (in.fail()) {
    return std::nullopt;
  }
  // The date is in GMT, so timegm converts it; mktime would apply the local time zone.
  const auto wait =
      std::chrono::system_clock::from_time_t(timegm(&when)) - std::chrono::system_clock::now();
  // A date already past gives zero, meaning retry at once, rather than a negative wait.
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(wait));
}

// Moved by up to a fifth either way, so that exporters that failed together
// do not all come back at once.
milliseconds jittered(milliseconds wait) {
  // One generator per thread needs no lock. A wait of 1000 ms comes out between 800 and 1200 ms,
  // cut to whole milliseconds.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_real_distribution<double> factor(0.8, 1.2);
  return milliseconds(
      static_cast<milliseconds::rep>(static_cast<double>(wait.count()) * factor(generator)));
}

// How a request ended when it ended before the deadline. One of the two members is set, and
// send_with_retries relies on this when it reads the response after finding no failure. Timeouts
// are thrown instead.
struct Attempt {
  std::optional<platform::http::HttpResponse> response;
  // A transport failure, when the request got no answer.
  std::exception_ptr failure;
};

// One request, abandoned when `deadline` comes first. A cancellation of the
// caller (a stop) ends both the request and the clock, and is raised.
asio::awaitable<Attempt> attempt_before(platform::http::HttpClient& client,
                                        platform::http::HttpRequest request,
                                        Clock::time_point deadline, milliseconds timeout) {
  const auto executor = co_await asio::this_coro::executor;
  // The timer runs to the shared deadline, not for a fresh timeout: with 10 s allowed and 7 s
  // used, this attempt gets 3 s.
  asio::steady_timer clock(executor, deadline);
  // Both operations start together, and the first to finish cancels the other. The group completes
  // only after both have ended, so neither outlives this frame. The order array lists them by
  // completion: 0 is the request, 1 the clock.
  auto [order, failure, response, clock_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, client.send(std::move(request)), asio::deferred),
          clock.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (failure) {
      try {
        // Rethrown only to sort it by type. A RawProviderError is returned as data so that the
        // caller may retry; any other exception leaves this coroutine and ends the export.
        std::rethrow_exception(failure);
      } catch (const platform::RawProviderError&) {
        co_return Attempt{std::nullopt, failure};
      }
    }
    co_return Attempt{std::move(response), nullptr};
  }
  // An error here means the wait was cancelled, not that time ran out, so it must not be reported
  // as a timeout.
  if (clock_error) {
    throw boost::system::system_error(clock_error);
  }
  // Names the whole export's timeout, not what was left for this attempt: 2500 ms is reported as
  // 2.5 seconds.
  throw morv_core::TimeoutError(
      "Exporting spans timed out after " +
      morv_core::py_float_repr(static_cast<double>(timeout.count()) / 1000.0) + " seconds");
}

asio::awaitable<void> send_with_retries(platform::http::HttpClient& client,
                                        const platform::http::HttpRequest& request,
                                        const OtlpHttpJsonExporter::Options& options) {
  const Clock::time_point deadline = Clock::now() + options.timeout;
  milliseconds backoff = options.initial_backoff;
  for (;;) {
    // The request is copied for each attempt, because attempt_before moves its own copy into the
    // client and a retry needs the original intact.
    Attempt attempt = co_await attempt_before(client, request, deadline, options.timeout);
    if (attempt.response && attempt.response->is_success()) {
      co_return;
    }
    if (attempt.response && !is_retryable_status(attempt.response->status)) {
      attempt.response->raise_for_status();
    }
    std::optional<milliseconds> asked;
    if (attempt.response) {
      asked = retry_after(attempt.response->headers);
    }
    // A wait the server asked for is used as given, without jitter or the max_backoff cap.
    // Transport failures and answers without a readable header use the backoff.
    const milliseconds wait = asked ? *asked : jittered(backoff);
    // Gives up now if the pause would reach the deadline, so the caller sees the real cause
    // instead of a later timeout. With 1 s left and a 2 s wait, the last failure or status is
    // raised at once.
    if (Clock::now() + wait >= deadline) {
      if (attempt.failure) {
        std::rethrow_exception(attempt.failure);
      }
      attempt.response->raise_for_status();
    }
    asio::steady_timer pause(co_await asio::this_coro::executor, wait);
    co_await pause.async_wait(asio::use_awaitable);
    // Starting at 1 s with a 5 s cap, the waits are 1, 2, 4, 5 and 5 s. Jitter comes after the
    // cap, so a wait can exceed max_backoff by up to a fifth.
    backoff = std::min(backoff * 2, options.max_backoff);
  }
}

}  // namespace

// The URL is built from options_, since options has already been moved from; options_ must
// therefore be initialized before url_.
OtlpHttpJsonExporter::OtlpHttpJsonExporter(Options options)
    : options_(std::move(options)), url_(traces_url(options_.endpoint)) {
  platform::http::ClientOptions client_options;
  // The export's own deadline bounds every step; the client's bound is only a
  // backstop, set past it so that an attempt out of time ends one way.
  client_options.timeout = 2 * options_.timeout;
  client_options.limits.max_body_bytes = 1 << 20;
  client_ = std::make_unique<platform::http::HttpClient>(std::move(client_options));
}

// Defined here, where HttpClient is a complete type, as destroying client_ requires.
OtlpHttpJsonExporter::~OtlpHttpJsonExporter() = default;

Json OtlpHttpJsonExporter::to_otlp_json(const ExportBatch& batch) {
  // One scope entry per instrumentation scope, in order of first appearance.
  Json scope_spans = Json::array();
  // Grows in step with scope_spans, so one index serves both. Spans from scopes A, B, A give two
  // entries: A with two spans, B with one.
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
  // The batch has a single resource, so this array gets exactly one entry.
  Json resource_spans = Json::array();
  resource_spans.push_back(Json{{"resource", Json{{"attributes", key_values(batch.resource)}}},
                                {"scopeSpans", std::move(scope_spans)}});
  return Json{{"resourceSpans", std::move(resource_spans)}};
}

void OtlpHttpJsonExporter::export_spans(const ExportBatch& batch) {
  // A default stop token can never signal a stop, so only the outcome or the deadline ends this
  // export.
  export_stoppable(batch, {});
}

void OtlpHttpJsonExporter::export_stoppable(const ExportBatch& batch, std::stop_token stop) {
  if (batch.spans.empty()) {
    return;
  }
  auto request = platform::http::HttpRequest::post_json(url_, to_otlp_json(batch));
  for (const auto& [name, value] : options_.headers) {
    request.headers.set(name, value);
  }
  // The coroutine refers to the local request and to this object's members, so run_sync must not
  // return before it has ended.
  morv_core::run_sync([&] { return send_with_retries(*client_, request, options_); },
                      std::move(stop));
}

void OtlpHttpJsonExporter::shutdown() {
  client_->close();
}

}  // namespace platform::otel
