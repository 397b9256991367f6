// Error extractors: the one entry point that turns a raw error into the
// error family.
//
// An extractor asks its strategies in order and returns the first error one
// of them builds, or else an `InvokerRuntimeError` carrying the class name and
// the raw error. An error already of the family passes through unchanged. An
// answer that passed the transport's read limit is no failure to connect,
// whatever class path the transport gave it: it becomes an
// `InvokerRuntimeError` that names the limit, before any strategy is asked.
//
//   auto extractor = get_error_extractor(ModelProvider::kOpenAI)->create();
//   try {
//     co_await invoke();
//   } catch (...) {
//     std::rethrow_exception(extractor->resolve(std::current_exception(), "MyInvoker"));
//   }
//
// `make_provider_extractor` makes an extractor type from strategy types and
// appends `CommonExtractionStrategy` unless the list already holds it; the
// type is named after the first strategy, with "ExtractionStrategy" replaced
// by "ErrorExtractor". Every construction gives fresh strategy instances.
#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::error_extractor {

using extractor_strategy::BaseExtractionStrategy;

using StrategyList = std::vector<std::unique_ptr<BaseExtractionStrategy>>;

// Error extractor facade.
class BaseErrorExtractor {
 public:
  explicit BaseErrorExtractor(StrategyList provider_strategy);
  virtual ~BaseErrorExtractor() = default;
  BaseErrorExtractor(BaseErrorExtractor&&) = default;
  BaseErrorExtractor& operator=(BaseErrorExtractor&&) = default;

  virtual std::string_view class_name() const { return "BaseErrorExtractor"; }

  // `error` itself when it is of the family or a cancellation, else the
  // translated error.
  std::exception_ptr resolve(const std::exception_ptr& error, std::string_view class_name) const;
  // The translated error, always of the family (for an error of the family, a copy).
  std::unique_ptr<BaseInvokerError> resolve_error(const RawError& error,
                                                  std::string_view class_name) const;

  // The strategies, in the order in which they are asked.
  const StrategyList& extractors() const noexcept { return extractors_; }

 private:
  StrategyList extractors_;
};

// A strategy class as a value: its name and its no-argument constructor.
class StrategyType {
 public:
  using Constructor = std::function<std::unique_ptr<BaseExtractionStrategy>()>;

  StrategyType(std::string name, Constructor construct)
      : name_(std::move(name)), construct_(std::move(construct)) {}

  template <typename T>
  requires std::derived_from<T, BaseExtractionStrategy> && std::default_initializable<T>
  static StrategyType of() {
    return StrategyType(std::string(T::kClassName), [] { return std::make_unique<T>(); });
  }

  const std::string& name() const noexcept { return name_; }
  std::unique_ptr<BaseExtractionStrategy> instantiate() const { return construct_(); }

 private:
  std::string name_;
  Constructor construct_;
};

// An extractor class as a value. Types compare by identity: two types made
// from the same strategies are distinct, though equally named.
class ErrorExtractorType {
 public:
  using Constructor = std::function<std::unique_ptr<BaseErrorExtractor>()>;

  ErrorExtractorType(std::string name, std::string module, Constructor construct)
      : name_(std::move(name)), module_(std::move(module)), construct_(std::move(construct)) {}

  // The type of a declared extractor class, one per class.
  template <typename T>
  requires std::derived_from<T, BaseErrorExtractor> && std::default_initializable<T>
  static std::shared_ptr<const ErrorExtractorType> of() {
    static const auto type = std::make_shared<const ErrorExtractorType>(
        std::string(T::kClassName), std::string(T::kModule), [] { return std::make_unique<T>(); });
    return type;
  }

  const std::string& name() const noexcept { return name_; }
  const std::string& qualified_name() const noexcept { return name_; }
  const std::string& module() const noexcept { return module_; }
  std::unique_ptr<BaseErrorExtractor> create() const { return construct_(); }

 private:
  std::string name_;
  std::string module_;
  Constructor construct_;
};

using ExtractorTypePtr = std::shared_ptr<const ErrorExtractorType>;

// Checks each strategy type (TypeError "<Name> must be instantiable with no
// arguments." when its constructor raises TypeError, with that error nested),
// the first one's name (ValueError "<Name> must end with 'ExtractionStrategy'
// for proper naming convention."), and makes the type. An empty list raises
// ValueError "strategy_classes cannot be empty.".
ExtractorTypePtr make_provider_extractor(const std::vector<StrategyType>& strategy_classes);
ExtractorTypePtr make_provider_extractor(const StrategyType& strategy_class);

}  // namespace morv_inference::exceptions::error_extractor
