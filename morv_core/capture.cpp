/*
 * Keeps one registry, guarded by a single mutex, of each domain's default, its process-wide
 * setting and the overrides opened per thread. Opening a scope pushes a frame under the calling
 * thread's id and returns a handle holding the frame's number, which closing uses to find and
 * remove that frame. A domain must be registered before it can be configured or have a value
 * converted, and before a lookup that no override answers.
 */
#include "morv_core/capture.hpp"

#include <map>
#include <mutex>
#include <thread>

#include "morv_core/python_repr.hpp"

namespace morv_core {
namespace {

struct Domain {
  CaptureConfigPtr default_config;
  // Null until a process-wide setting is made; lookups then fall back to `default_config`.
  CaptureConfigPtr process_config;
  capture_detail::Converter convert;
};

struct Frame {
  std::uint64_t id;
  std::vector<std::pair<CaptureDomain, CaptureConfigPtr>> configs;
};

// `owners` maps a frame's number to the thread that opened it, which lets a scope be closed from
// another thread. Numbering starts at 1 because 0 marks a closed scope.
struct Registry {
  std::mutex mutex;
  std::map<CaptureDomain, Domain> domains;
  std::map<std::thread::id, std::vector<Frame>> frames;
  std::map<std::uint64_t, std::thread::id> owners;
  std::uint64_t next_id = 1;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// The caller must hold `r.mutex`, also while it uses the returned reference.
Domain& domain_locked(Registry& r, CaptureDomain domain) {
  auto it = r.domains.find(domain);
  if (it == r.domains.end()) {
    throw ValueError("Capture domain " + py_repr_str(to_string(domain)) + " is not registered");
  }
  return it->second;
}

}  // namespace

void ContentCaptureConfig::read_base_fields(const Json& fields) {
  if (!fields.is_object()) {
    throw ValueError("capture configuration must be a mapping, got " + py_repr(fields));
  }
  // An absent key leaves the field at its current value.
  if (auto it = fields.find("max_attribute_bytes"); it != fields.end()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
      throw ValueError("max_attribute_bytes must be an integer >= 0, got " + py_repr(*it));
    }
    max_attribute_bytes = it->get<std::int64_t>();
  }
}

CaptureScope& CaptureScope::operator=(CaptureScope&& other) noexcept {
  if (this != &other) {
    // The scope already held is closed first; otherwise its frame would stay in force with no
    // handle left to remove it.
    close();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CaptureScope::close() noexcept {
  if (id_ == 0) {
    return;
  }
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto owner = r.owners.find(id_); owner != r.owners.end()) {
    auto& frames = r.frames[owner->second];
    std::erase_if(frames, [this](const Frame& frame) { return frame.id == id_; });
    // Dropping the empty list keeps the map from growing with each thread that ever opened a
    // scope. The owner entry goes last because its thread id is still read here.
    if (frames.empty()) {
      r.frames.erase(owner->second);
    }
    r.owners.erase(owner);
  }
  id_ = 0;
}

namespace capture_detail {

void register_domain(CaptureDomain domain, CaptureConfigPtr default_config, Converter convert) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Registering again replaces the default and the converter but leaves a process-wide setting in
  // place.
  Domain& entry = r.domains[domain];
  entry.default_config = std::move(default_config);
  entry.convert = std::move(convert);
}

CaptureConfigPtr effective(CaptureDomain domain) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.frames.find(std::this_thread::get_id()); it != r.frames.end()) {
    // Walks from the newest frame outwards, so the innermost override wins; a frame that does not
    // name the domain is passed over. Within one frame the first entry for a domain counts.
    for (auto frame = it->second.rbegin(); frame != it->second.rend(); ++frame) {
      for (const auto& [key, config] : frame->configs) {
        if (key == domain) {
          return config;
        }
      }
    }
  }
  Domain& entry = domain_locked(r, domain);
  return entry.process_config ? entry.process_config : entry.default_config;
}

void set_process_config(CaptureDomain domain, CaptureConfigPtr config) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  domain_locked(r, domain).process_config = std::move(config);
}

CaptureConfigPtr convert(CaptureDomain domain, const CaptureValue& value) {
  Converter converter;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Copied so that it stays usable once the lock is released, even if another thread registers
    // the domain again meanwhile.
    converter = domain_locked(r, domain).convert;
  }
  // Converting runs the record's own validation, outside the registry lock.
  return converter(value);
}

}  // namespace capture_detail

CaptureScope open_capture_scope(std::vector<std::pair<CaptureDomain, CaptureConfigPtr>> configs) {
  // A null entry means no override. Left in, it would be found by `effective` and returned in
  // place of the outer setting. A scope is opened even if nothing remains.
  std::erase_if(configs, [](const auto& entry) { return entry.second == nullptr; });
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const std::uint64_t id = r.next_id++;
  const auto thread = std::this_thread::get_id();
  r.frames[thread].push_back(Frame{id, std::move(configs)});
  r.owners.emplace(id, thread);
  return CaptureScope(id);
}

CaptureScope capture_content(const std::vector<std::pair<std::string, CaptureValue>>& configs) {
  // Validate every entry before anything is put in force.
  std::vector<std::pair<CaptureDomain, CaptureConfigPtr>> converted;
  for (const auto& [name, value] : configs) {
    // The name is checked before the value, so an unknown name throws even when its value is none.
    const auto domain = try_parse_enum<CaptureDomain>(name);
    if (!domain) {
      throw TypeError("capture_content() got an unexpected keyword argument " + py_repr_str(name));
    }
    if (std::holds_alternative<std::monostate>(value)) {
      continue;  // none: no override for this domain
    }
    converted.emplace_back(*domain, capture_detail::convert(*domain, value));
  }
  return open_capture_scope(std::move(converted));
}

}  // namespace morv_core

namespace morv_core {

// Goes through the names so that both overloads share the same checks and conversion.
CaptureScope capture_content(const std::vector<std::pair<CaptureDomain, CaptureValue>>& configs) {
  std::vector<std::pair<std::string, CaptureValue>> named;
  named.reserve(configs.size());
  for (const auto& [domain, value] : configs) {
    named.emplace_back(std::string(to_string(domain)), value);
  }
  return capture_content(named);
}

}  // namespace morv_core
