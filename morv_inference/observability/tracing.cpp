#include "morv_inference/observability/tracing.hpp"

#include <atomic>
#include <mutex>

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
  if (auto* tracer = s.tracer.load(std::memory_order_acquire)) {
    return *tracer;
  }
  std::lock_guard guard(s.lock);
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
  s.tracer.store(nullptr, std::memory_order_release);
}

}  // namespace internal
}  // namespace morv_inference::observability
