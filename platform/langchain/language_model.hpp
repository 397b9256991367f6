// The base of every LangChain model object an application hands the library.
//
// Chat models (`BaseChatModel`, chat_model.hpp) and embedding models derive
// from it. The library reads a model's identity from it alone: the model name
// among its fields, and the package and class it would have in LangChain.
//
//   class MyChat : public platform::langchain::BaseChatModel {
//     morv_core::Json model_dump() const override { return {{"model", "my-chat-1"}}; }
//     std::string module_name() const override { return "my_pkg.chat_models"; }
//     std::string class_name() const override { return "MyChat"; }
//     // agenerate, as chat_model.hpp shows
//   };
//
// Nothing here throws.
#pragma once

#include <string>

#include "morv_core/json.hpp"

namespace platform::langchain {

class LanguageModel {
 public:
  virtual ~LanguageModel() = default;
  // The model's fields by name, as the model itself dumps them.
  virtual morv_core::Json model_dump() const = 0;
  // The dotted name of the module that defines the model's class
  // ("langchain_openai.chat_models.base").
  virtual std::string module_name() const = 0;
  virtual std::string class_name() const = 0;
};

}  // namespace platform::langchain
