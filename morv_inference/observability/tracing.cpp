/*
 * Opens the client span of a model call and marks it when the call fails. start_model_call_span
 * fetches the process's one tracer through get_tracer, which creates it under a lock on first use,
 * and merges the caller's attributes with the call's own. A failed call then hands its span and
 * exception to record_call_failure. The tracer, its lock and the version lookup share one static
 * state, whose pointer reset_tracer clears so that the next get_tracer creates the tracer again.
 */
#include "morv_inference/observability/tracing.hpp"

#include <atomic>
#include <mutex>

#include "morv_core/errors.hpp"
#include "morv_inference/internal/span_end.hpp"
#include "morv_inference/observability/internal/tracing_state.hpp"
#include "morv_inference/version.hpp"

namespace morv_inference::observability {
namespace {

std::optional<std::string> recorded_version() {
  return std::string(morv_inference::version());
}

struct TracerState {
  std::atomic<platform::otel::Tracer*> tracer{nullptr};
  std::mutex lock;
  internal::VersionLookup lookup = recorded_version;
  // Keeps the tracer alive; the global provider keeps it too.
  std::shared_ptr<platform::otel::Tracer> owner;
};

TracerState& state() {
  static TracerState instance;
  return instance;
}

}  // namespace

platform::otel::Tracer& get_tracer() {
  TracerState& s = state();
  // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
  // finished tracer.
  if (auto* tracer = s.tracer.load(std::memory_order_acquire)) {
    return *tracer;
  }
  std::lock_guard guard(s.lock);
  // Checked again because another thread may have created the tracer while this one waited;
  // relaxed is enough since the lock already orders the access.
  if (auto* tracer = s.tracer.load(std::memory_order_relaxed)) {
    return *tracer;
  }
  const std::optional<std::string> version = s.lookup();
  s.owner = platform::otel::get_tracer_provider().get_tracer(
      kTracerName, version ? std::string_view(*version) : kUnknownVersion);
  s.tracer.store(s.owner.get(), std::memory_order_release);
  return *s.owner;
}

namespace internal {

void reset_tracer(VersionLookup lookup) {
  TracerState& s = state();
  std::lock_guard guard(s.lock);
  s.lookup = lookup ? std::move(lookup) : VersionLookup(recorded_version);
  // Only the pointer is cleared; owner holds the old tracer until the next get_tracer replaces it.
  s.tracer.store(nullptr, std::memory_order_release);
}

}  // namespace internal
platform::otel::Span start_model_call_span(std::string_view operation, const std::string& provider,
                                           const std::string& model,
                                           const morv_core::Json& trace_attributes,
                                           std::optional<bool> stream) {
  platform::otel::Tracer& tracer = get_tracer();
  // Returns early so that no attributes are built while tracing is off.
  if (!tracer.enabled()) {
    return platform::otel::Span();
  }
  platform::otel::Attributes attributes =
      morv_inference::internal::trace_span_attributes(trace_attributes);
  const auto put = [&attributes](std::string_view key, platform::otel::AttributeValue value) {
    morv_inference::internal::put_attribute(attributes, key, std::move(value));
  };
  put(SpanAttribute::OPERATION_NAME, std::string(operation));
  put(SpanAttribute::PROVIDER_NAME, provider);
  if (stream) {
    put(SpanAttribute::REQUEST_STREAM, *stream);
  }
  if (!model.empty()) {
    put(SpanAttribute::REQUEST_MODEL, model);
  }
  std::string name(operation);
  if (!model.empty()) {
    name += ' ';
    name += model;
  }
  return tracer.start_span(
      name, {.kind = platform::otel::SpanKind::kClient, .attributes = std::move(attributes)});
}

std::string error_type_name(const std::exception_ptr& failure) {
  if (morv_core::is_cancellation(failure)) {
    return "CancelledError";
  }
  return morv_core::exception_type_name(failure);
}

void record_call_failure(platform::otel::Span& span, const std::exception_ptr& failure) {
  const std::string type = error_type_name(failure);
  span.set_attribute(SpanAttribute::ERROR_TYPE, type);
  if (!span.is_recording() || morv_core::is_cancellation(failure)) {
    return;
  }
  // Stays empty when the thrown object is not a std::exception; the status text then ends after
  // the colon and space.
  std::string message;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
  }
  span.add_event("exception", {{"exception.type", type}, {"exception.message", message}});
  span.set_status(platform::otel::StatusCode::kError, type + ": " + message);
}

}  // namespace morv_inference::observability
