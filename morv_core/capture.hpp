// The content-capture registry: which model-call content tracing may record.
//
// Each capture domain (`CaptureDomain`, e.g. "lm_trace_content") has a
// configuration record derived from `ContentCaptureConfig`, registered once
// with its default:
//
//   static const auto accessors = build_content_capture_accessors(
//       LMTraceContentConfig{}, CaptureDomain::kLmTraceContent);
//   accessors.configure(config);                  // process-wide setting
//   LMTraceContentConfig effective = accessors.get();
//   { CaptureScope scope = accessors.override(config); /* ... */ }
//
// `get()` returns the override in force in the current context, else the
// process-wide configuration, else the default. `capture_content` opens one
// scope for several domains by name ("lm_trace_content"), each value being a
// record, a mapping of its fields (read with `Config::from_json`) or none (no
// override for that domain); an unknown name raises TypeError in Python's
// words, a record of the wrong type TypeError.
//
// The "current context" is the thread that opened the scope, until the scope
// closes (scopes nest; closing one removes exactly its own overrides, even on
// another thread). Coroutines that share a thread see each other's open
// scopes, so an invocation should take its snapshot right after opening its
// scope (`scope.get<Config>(domain)`) and close the scope before it first
// suspends; the snapshot then travels with the invocation.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_core/string_enum.hpp"

namespace morv_core {

enum class CaptureDomain { kLmTraceContent };

}  // namespace morv_core

template <>
struct morv_core::EnumTraits<morv_core::CaptureDomain> {
  static constexpr std::string_view name = "CaptureDomain";
  static constexpr EnumEntry<morv_core::CaptureDomain> entries[] = {
      {morv_core::CaptureDomain::kLmTraceContent, "LM_TRACE_CONTENT", "lm_trace_content"},
  };
};

namespace morv_core {

// Default limit on the UTF-8 size of one captured span attribute.
inline constexpr std::int64_t DEFAULT_MAX_ATTRIBUTE_BYTES = 16384;

struct ContentCaptureConfig {
  std::int64_t max_attribute_bytes = DEFAULT_MAX_ATTRIBUTE_BYTES;

  virtual ~ContentCaptureConfig() = default;
  // Reads "max_attribute_bytes" (an integer >= 0); ValueError otherwise.
  // Derived records read their own fields and call this for the base's.
  void read_base_fields(const Json& fields);
  virtual Json to_json() const { return Json{{"max_attribute_bytes", max_attribute_bytes}}; }
};

using CaptureConfigPtr = std::shared_ptr<const ContentCaptureConfig>;

// A record, a mapping of its fields, or none.
using CaptureValue = std::variant<std::monostate, Json, CaptureConfigPtr>;

// An open override; closing it (destruction or `close()`) restores what was
// in force before.
class CaptureScope {
 public:
  CaptureScope() = default;
  CaptureScope(CaptureScope&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  CaptureScope& operator=(CaptureScope&& other) noexcept;
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
  ~CaptureScope() { close(); }

  void close() noexcept;
  bool is_open() const noexcept { return id_ != 0; }

  // The effective configuration of `domain` as of now.
  template <std::derived_from<ContentCaptureConfig> Config>
  Config get(CaptureDomain domain) const;

 private:
  friend CaptureScope open_capture_scope(std::vector<std::pair<CaptureDomain, CaptureConfigPtr>>);
  explicit CaptureScope(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// Puts the given domains' configurations in force (see the header comment).
CaptureScope capture_content(const std::vector<std::pair<std::string, CaptureValue>>& configs = {});
// The same, keyed by domain.
CaptureScope capture_content(const std::vector<std::pair<CaptureDomain, CaptureValue>>& configs);

namespace capture_detail {

using Converter = std::function<CaptureConfigPtr(const CaptureValue&)>;

void register_domain(CaptureDomain domain, CaptureConfigPtr default_config, Converter convert);
CaptureConfigPtr effective(CaptureDomain domain);
void set_process_config(CaptureDomain domain, CaptureConfigPtr config);
CaptureConfigPtr convert(CaptureDomain domain, const CaptureValue& value);

template <typename Config>
CaptureConfigPtr to_config(const CaptureValue& value) {
  if (const auto* record = std::get_if<CaptureConfigPtr>(&value)) {
    if (*record && !std::dynamic_pointer_cast<const Config>(*record)) {
      throw TypeError("capture configuration has the wrong record type");
    }
    return *record;
  }
  if (const auto* fields = std::get_if<Json>(&value)) {
    if constexpr (requires { Config::from_json(*fields); }) {
      return std::make_shared<const Config>(Config::from_json(*fields));
    } else {
      throw TypeError("this capture domain takes only configuration records");
    }
  }
  return nullptr;
}

}  // namespace capture_detail

CaptureScope open_capture_scope(std::vector<std::pair<CaptureDomain, CaptureConfigPtr>> configs);

// The effective configuration of `domain`: override, process-wide, default.
template <std::derived_from<ContentCaptureConfig> Config>
Config effective_capture_config(CaptureDomain domain) {
  const auto config = std::dynamic_pointer_cast<const Config>(capture_detail::effective(domain));
  if (!config) {
    throw TypeError("capture domain holds another configuration type");
  }
  return *config;
}

template <std::derived_from<ContentCaptureConfig> Config>
Config CaptureScope::get(CaptureDomain domain) const {
  return effective_capture_config<Config>(domain);
}

template <std::derived_from<ContentCaptureConfig> Config>
class ContentCaptureAccessors {
 public:
  explicit ContentCaptureAccessors(CaptureDomain domain) : domain_(domain) {}

  CaptureDomain domain() const noexcept { return domain_; }

  // Sets the process-wide configuration; none returns to the default.
  void configure(std::optional<Config> config) const {
    capture_detail::set_process_config(
        domain_, config ? std::make_shared<const Config>(std::move(*config)) : nullptr);
  }
  // Sets it from a mapping of the record's fields.
  void configure(const Json& fields) const {
    capture_detail::set_process_config(domain_, capture_detail::convert(domain_, fields));
  }

  Config get() const { return effective_capture_config<Config>(domain_); }

  CaptureScope override(Config config) const {
    return open_capture_scope({{domain_, std::make_shared<const Config>(std::move(config))}});
  }
  CaptureScope override(const Json& fields) const {
    return open_capture_scope({{domain_, capture_detail::convert(domain_, fields)}});
  }

 private:
  CaptureDomain domain_;
};

// Registers `domain` with `default_config` (replacing an earlier registration)
// and returns its accessors.
template <std::derived_from<ContentCaptureConfig> Config>
ContentCaptureAccessors<Config> build_content_capture_accessors(Config default_config,
                                                                CaptureDomain domain) {
  capture_detail::register_domain(domain, std::make_shared<const Config>(std::move(default_config)),
                                  &capture_detail::to_config<Config>);
  return ContentCaptureAccessors<Config>(domain);
}

}  // namespace morv_core
