// The base of every provider extraction strategy.
//
// A strategy classifies one raw error into the error family, or declines
// (nullptr). It runs four stages in order; each extracts one value from the
// raw error and looks it up in one table, and the first stage that finds a
// row decides:
//
//  1. response detail  (a provider error code or type)  -> response_detail_mapping()
//  2. message pattern  (the first pattern matching the text) -> message_pattern_mapping()
//  3. status code      (the HTTP status)                 -> status_code_mapping()
//  4. exception name   (the exact class path)            -> exception_mapping()
//
// The error built from a row carries one debug entry, from the stage's key
// ("response_detail", "message", "status_code", "exception_name") to the
// extracted value. Patterns match from the first character of the text,
// ignoring case, without the dot crossing a line break. A provider strategy
// overrides the table accessors (each returns a class-level table, built once)
// and the extraction hooks its provider needs. Strategies keep no state, so
// one instance serves any number of concurrent calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/base_error.hpp"
#include "morv_core/json.hpp"
#include "morv_core/static_table.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/exceptions/raw_error.hpp"

namespace morv_inference::exceptions::extractor_strategy {

enum class ErrorResolverType { kResponseDetail, kMessagePattern, kStatusCode, kExceptionName };

// HTTP statuses that the standard list lacks.
enum class ExtendedHTTPStatus : int { kServiceOverloaded = 529 };

}  // namespace morv_inference::exceptions::extractor_strategy

template <>
struct morv_core::EnumTraits<morv_inference::exceptions::extractor_strategy::ErrorResolverType> {
  using T = morv_inference::exceptions::extractor_strategy::ErrorResolverType;
  static constexpr std::string_view name = "ErrorResolverType";
  static constexpr EnumEntry<T> entries[] = {
      {T::kResponseDetail, "RESPONSE_DETAIL", "response_detail"},
      {T::kMessagePattern, "MESSAGE_PATTERN", "message"},
      {T::kStatusCode, "STATUS_CODE", "status_code"},
      {T::kExceptionName, "EXCEPTION_NAME", "exception_name"},
  };
};

namespace morv_inference::exceptions::extractor_strategy {

// Builds one error of the family from the keywords `class_name`, `error` and
// `debug_info`. Every value of every strategy table is one.
using ErrorFactory = std::function<std::unique_ptr<BaseInvokerError>(const FactoryArgs&)>;

// The factory of an error class: its constructor.
template <typename E>
ErrorFactory error_factory() {
  return [](const FactoryArgs& args) -> std::unique_ptr<BaseInvokerError> {
    return std::make_unique<E>(ErrorArgs{.message = {},
                                         .class_name = args.class_name,
                                         .debug_info = args.debug_info,
                                         .error = args.error,
                                         .legacy_args = {}});
  };
}

// A factory from a class-level variant constructor such as
// `ProviderAuthError::no_organization`.
template <typename E>
ErrorFactory variant_factory(E (*make)(FactoryArgs)) {
  return [make](const FactoryArgs& args) -> std::unique_ptr<BaseInvokerError> {
    return std::make_unique<E>(make(args));
  };
}

// An insertion-ordered table. Laying rows over it (`set`) keeps the place of
// a key that is already present and appends a new one.
template <typename Key>
class OrderedTable {
 public:
  using Row = std::pair<Key, ErrorFactory>;

  OrderedTable() = default;
  OrderedTable(std::initializer_list<Row> rows) {
    for (const auto& [key, factory] : rows) {
      set(key, factory);
    }
  }

  void set(Key key, ErrorFactory factory) {
    for (auto& row : rows_) {
      if (row.first == key) {
        row.second = std::move(factory);
        return;
      }
    }
    rows_.emplace_back(std::move(key), std::move(factory));
  }

  // A copy of this table with `other`'s rows laid over it.
  OrderedTable merged(const OrderedTable& other) const {
    OrderedTable result = *this;
    for (const auto& [key, factory] : other.rows_) {
      result.set(key, factory);
    }
    return result;
  }

  const ErrorFactory* find(const Key& key) const {
    for (const auto& row : rows_) {
      if (row.first == key) {
        return &row.second;
      }
    }
    return nullptr;
  }

  std::vector<Key> keys() const {
    std::vector<Key> out;
    out.reserve(rows_.size());
    for (const auto& row : rows_) {
      out.push_back(row.first);
    }
    return out;
  }

  std::size_t size() const noexcept { return rows_.size(); }
  bool empty() const noexcept { return rows_.empty(); }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }

 private:
  std::vector<Row> rows_;
};

// Tables keyed by text (error codes, patterns, class paths) and by status.
using ErrorTable = OrderedTable<std::string>;
using StatusTable = OrderedTable<int>;

// The base status table that several strategies copy or extend. 402 reads as
// an authorization failure here; 502 and 504 have no row.
extern const morv_core::StaticTable<StatusTable> HTTP_STATUS_TO_EXCEPTION_MAP;

// How much of a message the patterns look at, and how many matching steps one
// pattern may take: classifying an error stays cheap whatever its length.
inline constexpr std::size_t kMaxMatchedMessageBytes = 16 * 1024;
inline constexpr std::uint32_t kPatternMatchLimit = 1'000'000;

// True when `text` matches `pattern` under the strategies' matching rule
// (anchored at the start, case-insensitive, the dot stopping at line breaks),
// looking at the first `kMaxMatchedMessageBytes` of `text`. A pattern that
// exceeds `kPatternMatchLimit` steps counts as not matching. An invalid
// pattern raises ValueError.
bool pattern_matches(const std::string& pattern, std::string_view text);

// Python truthiness of an extracted value: null, false, 0, "" and empty
// containers never resolve.
bool is_truthy(const morv_core::Json& value);

class BaseExtractionStrategy {
 public:
  using Extractor = std::function<morv_core::Json(const RawError&)>;
  using Mapping = std::variant<const ErrorTable*, const StatusTable*>;

  struct ResolutionStage {
    ErrorResolverType resolver_type;
    Extractor extractor;
    Mapping mapping;
  };

  virtual ~BaseExtractionStrategy() = default;

  // The strategy's class name ("OpenAIExtractionStrategy").
  virtual std::string_view class_name() const { return "BaseExtractionStrategy"; }

  // The error for `error`, translated for the invoker class `class_name`, or
  // nullptr when no stage resolves it.
  virtual std::unique_ptr<BaseInvokerError> parse(const RawError& error,
                                                  std::string_view class_name) const;

  // Class-level tables.
  virtual const ErrorTable& response_detail_mapping() const;
  virtual const ErrorTable& message_pattern_mapping() const;
  virtual const StatusTable& status_code_mapping() const;
  virtual const ErrorTable& exception_mapping() const;
  // Built when no stage resolves an error; nullptr leaves it unresolved.
  virtual const ErrorFactory* default_error_factory() const { return nullptr; }

 protected:
  virtual std::unique_ptr<BaseInvokerError> run_resolution_stages(
      const RawError& error, std::string_view class_name) const;
  virtual std::vector<ResolutionStage> get_resolution_stages() const;
  // The first pattern of the table that matches the error's text, or null.
  virtual morv_core::Json match_message_pattern(const RawError& error) const;
  // Hooks; null stands for no value.
  virtual morv_core::Json extract_response_detail(const RawError& error) const;
  virtual std::string extract_message(const RawError& error) const;
  virtual morv_core::Json extract_status_code(const RawError& error) const;
  virtual std::string extract_exception_name(const RawError& error) const;
  // Looks up the value that `kwargs` holds under the stage's key.
  virtual std::unique_ptr<BaseInvokerError> map_error(const RawError& error,
                                                      std::string_view class_name,
                                                      ErrorResolverType resolver_type,
                                                      const Mapping& mapping,
                                                      const morv_core::DebugInfo& kwargs) const;
  virtual std::unique_ptr<BaseInvokerError> build_error(const ErrorFactory& error_factory,
                                                        const RawError& error,
                                                        std::string_view class_name,
                                                        morv_core::DebugInfo debug_info) const;
};

}  // namespace morv_inference::exceptions::extractor_strategy
