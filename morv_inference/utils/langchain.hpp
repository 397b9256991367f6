// LangChain models by class path, through a closed registry.
//
// A LangChain invoker is given either a model object or a class path and a
// model name ("langchain_openai.ChatOpenAI" and "gpt-4o-mini"). Nothing is
// loaded by name at run time: the application registers each model class it
// allows under its class path, and `load_langchain_model` constructs only
// those.
//
//   register_langchain_model("langchain_openai.ChatOpenAI", [](const morv_core::Kwargs& kwargs) {
//     return make_chat_openai(kwargs);
//   });
//   auto model = load_langchain_model("langchain_openai.ChatOpenAI", "gpt-4o-mini", {});
//   parse_model_data(*model);  // {"name": "gpt-4o-mini", "path": "langchain_openai.ChatOpenAI"}
//
// A factory receives "model" (the model name) followed by the caller's
// model arguments, and rejects names it does not take with TypeError.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/static_table.hpp"
#include "platform/langchain/language_model.hpp"

namespace morv_inference::utils {

// A chat-model or embeddings object of the LangChain layer; chat models
// derive from `platform::langchain::BaseChatModel`.
using LangChainModel = platform::langchain::LanguageModel;

using LangChainModelFactory =
    std::function<std::shared_ptr<LangChainModel>(const morv_core::Kwargs& kwargs)>;

// Field names under which a model keeps its model name, searched in this order.
extern const morv_core::StaticTable<std::vector<std::string_view>> MODEL_NAME_KEYS;

// Allows the class at `model_class_path` ("<module>.<Class>"); a second
// registration under the same path replaces the first. ValueError for a path
// without ".".
void register_langchain_model(const std::string& model_class_path, LangChainModelFactory factory);
// Withdraws a registration; returns whether there was one.
bool unregister_langchain_model(const std::string& model_class_path);

// Splits the path at its last "." (ValueError "Invalid format: '<path>'.
// Expected '<package>.<class>'." without one), then constructs the registered
// class. ImportError when nothing is registered under the module,
// AttributeError when the module has no such class, TypeError when
// `model_kwargs` holds "model" too.
std::shared_ptr<LangChainModel> load_langchain_model(std::string_view model_class_path,
                                                     std::string_view model_name,
                                                     const morv_core::Kwargs& model_kwargs);

// {"name": the first non-empty name field, "path": "<top-level package>.<Class>"}.
// ValueError "The model name is not found in the model data." without a name.
morv_core::Json parse_model_data(const LangChainModel& model);

}  // namespace morv_inference::utils
