/*
 * Translates raw errors into the error family and builds extractor types from strategy types.
 * `resolve` lets family errors and cancellations through and hands the rest to `resolve_error`,
 * which checks for a read limit and for exhausted memory, then asks the strategies in order, then
 * falls back to `InvokerRuntimeError`. `make_provider_extractor` validates its list once and
 * returns a type whose `create` builds new strategies on each call. The order of the checks and of
 * the strategies decides which error a caller sees.
 */
#include "morv_inference/exceptions/error_extractor/error_extractor.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_inference/exceptions/extractor_strategy/common_strategy.hpp"
#include "platform/http/read_limits.hpp"
#include "platform/http/transport_error.hpp"

namespace morv_inference::exceptions::error_extractor {
namespace {

constexpr std::string_view kStrategySuffix = "ExtractionStrategy";
constexpr std::string_view kExtractorSuffix = "ErrorExtractor";
constexpr std::string_view kModule = "morv_inference.exceptions.error_extractor.error_extractor";

// The search resumes after the inserted text, so a replacement is never scanned again. `from` must
// not be empty, since an empty string is found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Builds an instance and drops it, so a bad constructor shows up when the type is made and not at
// the first `create`. Only `TypeError` is wrapped; other exceptions leave unchanged.
void check_instantiable(const StrategyType& type) {
  try {
    type.instantiate();
  } catch (const morv_core::TypeError&) {
    std::throw_with_nested(
        morv_core::TypeError(type.name() + " must be instantiable with no arguments."));
  }
}

// A `StrategyType` holds just a name and a constructor, so the class can be tested only on an
// instance. The cast also accepts classes derived from `CommonExtractionStrategy`, whatever their
// name.
bool is_common_strategy(const StrategyType& type) {
  const auto instance = type.instantiate();
  return dynamic_cast<const extractor_strategy::CommonExtractionStrategy*>(instance.get()) !=
         nullptr;
}

// An extractor made by `make_provider_extractor`, named after its type.
class ProviderErrorExtractor : public BaseErrorExtractor {
 public:
  ProviderErrorExtractor(std::string name, StrategyList strategies)
      : BaseErrorExtractor(std::move(strategies)), name_(std::move(name)) {}
  // The view points into `name_`, so it must not outlive the extractor.
  std::string_view class_name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace

BaseErrorExtractor::BaseErrorExtractor(StrategyList provider_strategy)
    : extractors_(std::move(provider_strategy)) {}

std::exception_ptr BaseErrorExtractor::resolve(const std::exception_ptr& error,
                                               std::string_view class_name) const {
  // Cancellation is no provider failure: it must reach the caller untouched.
  if (as_invoker_error(error) != nullptr || morv_core::is_cancellation(error)) {
    return error;
  }
  return resolve_error(RawError(error), class_name)->to_exception_ptr();
}

std::unique_ptr<BaseInvokerError> BaseErrorExtractor::resolve_error(
    const RawError& error, std::string_view class_name) const {
  // Callers can come here without going through `resolve`, so family errors are handled again. The
  // clone is needed because the caller owns the result while the original belongs to its
  // exception.
  if (const auto* family = as_invoker_error(error.ptr())) {
    return family->clone();
  }
  if (const auto limit = error.attribute(platform::http::kReadLimitAttribute);
      limit.is_number_unsigned()) {
    return std::make_unique<InvokerRuntimeError>(ErrorArgs{
        .message = "The provider's answer exceeded the read limit of " + limit.dump() +
                   " bytes and was not read.",
        .class_name = std::string(class_name),
        .debug_info = std::nullopt,
        .error = error,
        .legacy_args = {},
    });
  }
  // Checked ahead of the strategies so that none of them can claim a local memory shortage as a
  // provider failure.
  if (error.class_path() == platform::http::class_path::kMemoryError) {
    return std::make_unique<InvokerRuntimeError>(ErrorArgs{
        .message = "Memory ran out while reading the provider's answer: " + error.text(),
        .class_name = std::string(class_name),
        .debug_info = std::nullopt,
        .error = error,
        .legacy_args = {},
    });
  }
  // A null result means the strategy does not recognise the error, and the first non-null one ends
  // the search.
  for (const auto& strategy : extractors_) {
    if (auto resolved = strategy->parse(error, class_name)) {
      return resolved;
    }
  }
  return std::make_unique<InvokerRuntimeError>(ErrorArgs{
      .message = {},
      .class_name = std::string(class_name),
      .debug_info = std::nullopt,
      .error = error,
      .legacy_args = {},
  });
}

ExtractorTypePtr make_provider_extractor(const StrategyType& strategy_class) {
  // Naming the vector type selects the other overload, so a single strategy passes the same checks
  // as a list.
  return make_provider_extractor(std::vector<StrategyType>{strategy_class});
}

ExtractorTypePtr make_provider_extractor(const std::vector<StrategyType>& strategy_classes) {
  // Must come first, because `front()` below is undefined on an empty vector.
  if (strategy_classes.empty()) {
    throw morv_core::ValueError("strategy_classes cannot be empty.");
  }
  for (const auto& type : strategy_classes) {
    check_instantiable(type);
  }
  const std::string& primary = strategy_classes.front().name();
  // Only the first strategy names the extractor, so the names of the others are not checked.
  if (!primary.ends_with(kStrategySuffix)) {
    throw morv_core::ValueError(
        primary + " must end with 'ExtractionStrategy' for proper naming convention.");
  }
  std::vector<StrategyType> strategies = strategy_classes;
  bool has_common = false;
  for (const auto& type : strategy_classes) {
    if (is_common_strategy(type)) {
      has_common = true;
      break;
    }
  }
  // Appended last so that the provider's own strategies are asked first; a common strategy already
  // in the list keeps its place. A lone "FooExtractionStrategy" yields that strategy, then the
  // common one, in a type named "FooErrorExtractor".
  if (!has_common) {
    strategies.push_back(StrategyType::of<extractor_strategy::CommonExtractionStrategy>());
  }
  std::string name = replace_all(primary, kStrategySuffix, kExtractorSuffix);
  // The lambda captures the name and the list by value, since the returned type can outlive the
  // arguments of this call.
  return std::make_shared<const ErrorExtractorType>(
      name, std::string(kModule), [name, strategies]() -> std::unique_ptr<BaseErrorExtractor> {
        StrategyList instances;
        instances.reserve(strategies.size());
        for (const auto& type : strategies) {
          instances.push_back(type.instantiate());
        }
        return std::make_unique<ProviderErrorExtractor>(name, std::move(instances));
      });
}

}  // namespace morv_inference::exceptions::error_extractor
