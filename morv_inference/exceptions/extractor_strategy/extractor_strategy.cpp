/*
 * Turns a raw provider error into an error of the family, or into nullptr. `parse` hands over to
 * `run_resolution_stages`, which walks the list from `get_resolution_stages`: each stage's hook
 * extracts a value, `map_error` looks it up in that stage's table, and `build_error` calls the
 * factory found. A null, falsy or unlisted value passes control to the next stage. Derived
 * strategies change the outcome by overriding hooks and tables, while the walk stays here. The
 * tables and the pattern cache are the state shared between calls.
 */
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

#include <cmath>
#include <map>
#include <mutex>

#include "morv_core/regex.hpp"
#include "morv_core/utf8.hpp"
#include "morv_inference/internal/provider_json.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

// The function-local static is initialised once, even when several threads make the first call
// together.
const StatusTable& http_status_to_exception_map_table() {
  static const StatusTable table = {
      {404, error_factory<ModelNotFoundError>()},
      {400, error_factory<ProviderInvalidArgsError>()},
      {401, error_factory<ProviderAuthError>()},
      {402, error_factory<ProviderAuthError>()},
      {403, error_factory<ProviderAuthError>()},
      {429, error_factory<ProviderRateLimitError>()},
      {500, error_factory<ProviderInternalError>()},
      {503, error_factory<ProviderOverloadedError>()},
      {422, error_factory<ProviderInvalidArgsError>()},
      {static_cast<int>(ExtendedHTTPStatus::kServiceOverloaded),
       error_factory<ProviderOverloadedError>()},
  };
  return table;
}

}  // namespace

// Holds just the builder's address, so it is constant-initialised and can be read by static
// initialisers in other translation units, whatever their order.
constinit const morv_core::StaticTable<StatusTable> HTTP_STATUS_TO_EXCEPTION_MAP{
    &http_status_to_exception_map_table};

namespace {

using morv_core::Json;

// Patterns are compiled once and shared; an invalid one is not cached and
// raises again on its next use.
std::shared_ptr<const morv_core::Regex> compiled(const std::string& pattern) {
  // Guards the cache but not compilation: the lock is released while a regex is built, so a slow
  // pattern does not hold up threads that look up others.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const morv_core::Regex>, std::less<>> cache;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(pattern); it != cache.end()) {
      return it->second;
    }
  }
  // Anchoring inside the pattern matches as `match` does, and keeps the
  // pattern eligible for PCRE2's JIT, which a match-time anchor is not.
  auto regex =
      std::make_shared<const morv_core::Regex>("\\A(?:" + pattern + ")", morv_core::IGNORECASE);
  // Two threads may have compiled the same pattern meanwhile. `emplace` keeps the entry stored
  // first, and both callers return that one. The group around the pattern keeps every alternative
  // anchored: `\Aa|b` would anchor `a` alone.
  std::lock_guard lock(mutex);
  return cache.emplace(pattern, std::move(regex)).first->second;
}

// The comparison is exact and case-sensitive. The message stage also ends here, because its value
// is the pattern itself, which is a key of its table.
const ErrorFactory* lookup(const ErrorTable& table, const Json& value) {
  return value.is_string() ? table.find(value.get<std::string>()) : nullptr;
}

// Python compares 429.0 equal to 429, and a flag is never a status.
const ErrorFactory* lookup(const StatusTable& table, const Json& value) {
  if (value.is_number_integer()) {
    const auto number = value.get<long long>();
    // The cast back detects narrowing: 4294967725 would become 429 as a 32-bit int, but the two
    // differ, so no row is found.
    return number == static_cast<int>(number) ? table.find(static_cast<int>(number)) : nullptr;
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The bound must hold before the cast, since converting an out-of-range double to int is
    // undefined. Infinity passes the first test and fails this one; NaN and 429.5 fail the first.
    if (std::trunc(number) == number && std::abs(number) < 1e9) {
      return table.find(static_cast<int>(number));
    }
  }
  return nullptr;
}

}  // namespace

bool pattern_matches(const std::string& pattern, std::string_view text) {
  // Provider messages can be long and the patterns backtrack: only the head
  // of the message is examined, and a pattern that runs out of steps has not
  // matched, so the patterns after it still get their turn.
  const std::string_view examined = morv_core::utf8_prefix_bytes(text, kMaxMatchedMessageBytes);
  // Only the step limit is turned into "no match"; the error of an invalid pattern leaves this
  // function, and `match_message_pattern` catches it.
  try {
    return compiled(pattern)->contains_within(examined, kPatternMatchLimit);
  } catch (const morv_core::RegexLimitError&) {
    return false;
  }
}

bool is_truthy(const Json& value) {
  return morv_inference::internal::is_truthy(value);
}

std::unique_ptr<BaseInvokerError> BaseExtractionStrategy::parse(const RawError& error,
                                                                std::string_view class_name) const {
  return run_resolution_stages(error, class_name);
}

// Empty by default, so a value extracted for this stage finds no row and the next stage runs.
const ErrorTable& BaseExtractionStrategy::response_detail_mapping() const {
  static const ErrorTable table;
  return table;
}

const ErrorTable& BaseExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table;
  return table;
}

// Accessors must return a table that outlives the call, because `get_resolution_stages` stores its
// address. A function-local static meets that.
const StatusTable& BaseExtractionStrategy::status_code_mapping() const {
  static const StatusTable table = HTTP_STATUS_TO_EXCEPTION_MAP;
  return table;
}

const ErrorTable& BaseExtractionStrategy::exception_mapping() const {
  static const ErrorTable table;
  return table;
}

// With the Google strategy, code 504 and a message that fits no pattern, the first two stages
// yield null, the third finds the timeout row, and the result carries the debug entry status_code
// = 504.
std::unique_ptr<BaseInvokerError> BaseExtractionStrategy::run_resolution_stages(
    const RawError& error, std::string_view class_name) const {
  for (const auto& [resolver_type, extractor, mapping] : get_resolution_stages()) {
    Json value;
    // Covers the extractor alone: an exception thrown by a factory inside `map_error` reaches the
    // caller of `parse`.
    try {
      value = extractor(error);
    } catch (const std::exception&) {
      continue;  // A stage whose value cannot be read has no value.
    }
    if (value.is_null()) {
      continue;
    }
    // Created anew for each stage, so the resulting error reports the deciding value and none from
    // stages that failed.
    morv_core::DebugInfo kwargs;
    kwargs.set(std::string(morv_core::to_string(resolver_type)), std::move(value));
    if (auto resolved = map_error(error, class_name, resolver_type, mapping, kwargs)) {
      return resolved;
    }
  }
  // Reached after every stage has declined; no value decided, so the debug info is empty.
  if (const ErrorFactory* fallback = default_error_factory()) {
    return build_error(*fallback, error, class_name, morv_core::DebugInfo());
  }
  return nullptr;
}

// The order of this list is the priority. The lambdas call the virtual hooks through `this`, so
// overrides take effect, and the list must not outlive the strategy.
std::vector<BaseExtractionStrategy::ResolutionStage> BaseExtractionStrategy::get_resolution_stages()
    const {
  return {
      {ErrorResolverType::kResponseDetail,
       [this](const RawError& error) { return extract_response_detail(error); },
       &response_detail_mapping()},
      {ErrorResolverType::kMessagePattern,
       [this](const RawError& error) { return match_message_pattern(error); },
       &message_pattern_mapping()},
      {ErrorResolverType::kStatusCode,
       [this](const RawError& error) { return extract_status_code(error); },
       &status_code_mapping()},
      {ErrorResolverType::kExceptionName,
       [this](const RawError& error) { return Json(extract_exception_name(error)); },
       &exception_mapping()},
  };
}

// Returns the matching pattern, not the matched text, so that `map_error` can find its row. When
// several patterns fit, the earliest row wins.
Json BaseExtractionStrategy::match_message_pattern(const RawError& error) const {
  try {
    const std::string message = extract_message(error);
    for (const auto& [pattern, factory] : message_pattern_mapping()) {
      if (pattern_matches(pattern, message)) {
        return pattern;
      }
    }
  } catch (const std::exception&) {
    // An invalid pattern ends the stage where it stands; a slow one does not
    // (see `pattern_matches`).
  }
  return Json();
}

Json BaseExtractionStrategy::extract_response_detail(const RawError&) const {
  return Json();
}

std::string BaseExtractionStrategy::extract_message(const RawError& error) const {
  return error.text();
}

Json BaseExtractionStrategy::extract_status_code(const RawError&) const {
  return Json();
}

std::string BaseExtractionStrategy::extract_exception_name(const RawError& error) const {
  return error.class_path();
}

std::unique_ptr<BaseInvokerError> BaseExtractionStrategy::map_error(
    const RawError& error, std::string_view class_name, ErrorResolverType resolver_type,
    const Mapping& mapping, const morv_core::DebugInfo& kwargs) const {
  const std::string key(morv_core::to_string(resolver_type));
  if (!kwargs.contains(key)) {
    return nullptr;
  }
  const Json& value = kwargs.at(key);
  // Drops values such as 0 or an empty class path, which are not null and so pass the check in
  // `run_resolution_stages`.
  if (!is_truthy(value)) {
    return nullptr;
  }
  // The table's type selects the `lookup` overload, so the string "429" finds nothing in a status
  // table.
  const ErrorFactory* factory =
      std::visit([&value](const auto* table) { return lookup(*table, value); }, mapping);
  // A row may hold an empty std::function, and calling one would throw.
  if (factory == nullptr || !*factory) {
    return nullptr;
  }
  return build_error(*factory, error, class_name, kwargs);
}

std::unique_ptr<BaseInvokerError> BaseExtractionStrategy::build_error(
    const ErrorFactory& error_factory, const RawError& error, std::string_view class_name,
    morv_core::DebugInfo debug_info) const {
  return error_factory(FactoryArgs{
      .class_name = std::string(class_name), .debug_info = std::move(debug_info), .error = error});
}

}  // namespace morv_inference::exceptions::extractor_strategy
