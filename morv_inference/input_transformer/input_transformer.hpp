// The base of every input transformer: one synchronous step that rewrites the
// message list of a language-model request before it is validated and sent.
//
//   class Redact : public BaseInputTransformer {
//    public:
//     Redact() : BaseInputTransformer("Redact") {}
//     std::vector<schema::Message> transform(std::vector<schema::Message> messages) override;
//   };
//
// The base's own `transform` throws NotImplementedError with no message; it is
// reached only when a subclass delegates to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/schema/message.hpp"

namespace morv_inference::input_transformer {

class BaseInputTransformer {
 public:
  virtual ~BaseInputTransformer() = default;
  BaseInputTransformer(const BaseInputTransformer&) = delete;
  BaseInputTransformer& operator=(const BaseInputTransformer&) = delete;

  // Takes the list by value: a transformer that returns its argument hands
  // back the very list it was given, without a copy.
  virtual std::vector<schema::Message> transform(std::vector<schema::Message> messages) = 0;

  const std::string& class_name() const noexcept { return class_name_; }

 protected:
  // `class_name` is the concrete class's simple name; it names the logger.
  explicit BaseInputTransformer(std::string_view class_name);

  const morv_core::Logger& logger() const noexcept { return logger_; }

 private:
  std::string class_name_;
  morv_core::Logger logger_;
};

}  // namespace morv_inference::input_transformer
