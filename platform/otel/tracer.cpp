/*
 * Starts spans and routes ended ones to the processors of their provider. Global tracers are
 * proxies that look up the installed provider on each start and pass the call to that provider's
 * own tracer, or return the no-op span when none is installed. A recording span shares ownership
 * of its provider and reports back through TracerProvider::on_end, which calls the processors in
 * list order on the ending thread. The installed provider is published through one atomic pointer,
 * while a list guarded by a mutex owns it.
 */
#include "platform/otel/tracer.hpp"

#include <atomic>

#include "platform/otel/current_span.hpp"
#include "platform/otel/internal/span_recorder.hpp"

namespace platform::otel {
namespace {

class SdkTracer final : public Tracer {
 public:
  SdkTracer(std::weak_ptr<TracerProvider> provider, std::string name, std::string version)
      : provider_(std::move(provider)), name_(std::move(name)), version_(std::move(version)) {}

  Span start_span(std::string_view name, SpanOptions options) override {
    // The provider owns its tracers, so they refer back weakly to avoid a cycle that would keep
    // both alive. A tracer that outlives its provider starts no-op spans.
    auto provider = provider_.lock();
    if (!provider) {
      return Span();
    }
    // An explicit valid parent wins over the current span. A child keeps the parent's trace id and
    // gets a new span id; a root gets a new 32-digit trace id and an empty parent id.
    const SpanContext parent =
        options.parent.is_valid() ? std::move(options.parent) : current_span().context();
    SpanData data;
    data.name = std::string(name);
    data.kind = options.kind;
    data.context.trace_id = parent.is_valid() ? parent.trace_id : random_hex_id(16);
    data.context.span_id = random_hex_id(8);
    data.parent_span_id = parent.is_valid() ? parent.span_id : std::string();
    data.start_time_unix_nano = now_unix_nano();
    data.attributes = std::move(options.attributes);
    data.scope_name = name_;
    data.scope_version = version_;
    return Span(std::make_shared<SpanRecorder>(std::move(provider), std::move(data)));
  }

  const std::string& name() const noexcept override { return name_; }
  const std::string& version() const noexcept override { return version_; }

 private:
  std::weak_ptr<TracerProvider> provider_;
  std::string name_;
  std::string version_;
};

// Installed providers live until the process ends, so that a tracer may read
// the current one with a plain atomic load and never see it destroyed.
std::atomic<TracerProviderBase*> g_installed{nullptr};

std::mutex& installed_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::shared_ptr<TracerProviderBase>>& installed_providers() {
  static std::vector<std::shared_ptr<TracerProviderBase>> providers;
  return providers;
}

class ProxyTracer final : public Tracer {
 public:
  ProxyTracer(std::string name, std::string version)
      : name_(std::move(name)), version_(std::move(version)) {}

  Span start_span(std::string_view name, SpanOptions options) override {
    // Pairs with the release store in set_tracer_provider, so a provider seen here is seen fully
    // built.
    TracerProviderBase* provider = g_installed.load(std::memory_order_acquire);
    if (provider == nullptr) {
      return Span();
    }
    std::shared_ptr<Tracer> delegate;
    {
      std::lock_guard lock(mutex_);
      // Comparing addresses is enough: installed providers stay alive while the process runs, so a
      // new one cannot reuse the address of an earlier one.
      if (delegate_provider_ != provider) {
        delegate_ = provider->get_tracer(name_, version_);
        delegate_provider_ = provider;
      }
      // The copy keeps the delegate alive outside the lock, should another thread replace it after
      // a new installation.
      delegate = delegate_;
    }
    return delegate ? delegate->start_span(name, std::move(options)) : Span();
  }

  bool enabled() const noexcept override {
    return g_installed.load(std::memory_order_acquire) != nullptr;
  }

  const std::string& name() const noexcept override { return name_; }
  const std::string& version() const noexcept override { return version_; }

 private:
  std::string name_;
  std::string version_;
  std::mutex mutex_;
  TracerProviderBase* delegate_provider_ = nullptr;
  std::shared_ptr<Tracer> delegate_;
};

class ProxyTracerProvider final : public TracerProviderBase {
 public:
  std::shared_ptr<Tracer> get_tracer(std::string_view name, std::string_view version) override {
    std::lock_guard lock(mutex_);
    for (const auto& tracer : tracers_) {
      if (tracer->name() == name && tracer->version() == version) {
        return tracer;
      }
    }
    tracers_.push_back(std::make_shared<ProxyTracer>(std::string(name), std::string(version)));
    return tracers_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Tracer>> tracers_;
};

}  // namespace

TracerProvider::TracerProvider(Attributes resource,
                               std::vector<std::shared_ptr<SpanProcessor>> processors)
    : resource_(std::move(resource)), processors_(std::move(processors)) {}

std::shared_ptr<TracerProvider> TracerProvider::create(
    Attributes resource, std::vector<std::shared_ptr<SpanProcessor>> processors) {
  // make_shared cannot reach the private constructor. Shared ownership is required, since
  // get_tracer hands weak_from_this() to its tracers.
  return std::shared_ptr<TracerProvider>(
      new TracerProvider(std::move(resource), std::move(processors)));
}

std::shared_ptr<Tracer> TracerProvider::get_tracer(std::string_view name,
                                                   std::string_view version) {
  std::lock_guard lock(mutex_);
  for (const auto& tracer : tracers_) {
    if (tracer->name() == name && tracer->version() == version) {
      return tracer;
    }
  }
  tracers_.push_back(
      std::make_shared<SdkTracer>(weak_from_this(), std::string(name), std::string(version)));
  return tracers_.back();
}

void TracerProvider::add_span_processor(std::shared_ptr<SpanProcessor> processor) {
  std::lock_guard lock(mutex_);
  processors_.push_back(std::move(processor));
}

void TracerProvider::on_end(SpanData span) {
  std::vector<std::shared_ptr<SpanProcessor>> processors;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) {
      return;
    }
    // Processors run from a copy of the list, outside the lock, so a slow export does not block
    // get_tracer.
    processors = processors_;
  }
  for (std::size_t i = 0; i < processors.size(); ++i) {
    // Only the last processor can take the span by move, as the earlier ones leave it to be read
    // again. Two processors cost one copy.
    if (i + 1 == processors.size()) {
      processors[i]->on_end(resource_, std::move(span));
    } else {
      processors[i]->on_end(resource_, span);
    }
  }
}

bool TracerProvider::force_flush() {
  std::vector<std::shared_ptr<SpanProcessor>> processors;
  {
    std::lock_guard lock(mutex_);
    processors = processors_;
  }
  bool flushed = true;
  for (const auto& processor : processors) {
    // The flush is called before the && so that one processor's failure does not skip the rest.
    flushed = processor->force_flush() && flushed;
  }
  return flushed;
}

void TracerProvider::shutdown() {
  std::vector<std::shared_ptr<SpanProcessor>> processors;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) {
      return;
    }
    shut_down_ = true;
    processors = processors_;
  }
  for (const auto& processor : processors) {
    processor->shutdown();
  }
}

TracerProviderBase& get_tracer_provider() {
  static ProxyTracerProvider provider;
  return provider;
}

void set_tracer_provider(std::shared_ptr<TracerProviderBase> provider) {
  std::lock_guard lock(installed_mutex());
  // Read before the move below empties `provider`. The pointer is published only once the list
  // owns the provider; a null one stores null, and earlier providers stay in the list.
  TracerProviderBase* raw = provider.get();
  if (provider) {
    installed_providers().push_back(std::move(provider));
  }
  g_installed.store(raw, std::memory_order_release);
}

void reset_tracer_provider() {
  set_tracer_provider(nullptr);
}

}  // namespace platform::otel
