/*
 * Keeps a process-wide map from module and class name to factory, constructs models through it,
 * and derives a name and class path from an existing model. Registering, withdrawing and loading
 * split the path in the same way, so a class must be registered under the very path it is later
 * loaded by. One mutex guards the map. Reading a model's data does not touch the registry.
 */
#include "morv_inference/utils/langchain.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_inference::utils {

// Built on first use, so a table is ready whenever it is read.
namespace {

const std::vector<std::string_view>& model_name_keys_table() {
  static const std::vector<std::string_view> table = {"model", "model_name", "model_id"};
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<std::vector<std::string_view>> MODEL_NAME_KEYS{
    &model_name_keys_table};

namespace {

using morv_core::Json;

struct ClassPath {
  std::string module;
  std::string class_name;
};

// The module part may itself hold dots: "a.b.C" gives module "a.b" and class "C".
ClassPath split_class_path(std::string_view model_class_path) {
  const auto dot = model_class_path.rfind('.');
  if (dot == std::string_view::npos) {
    throw morv_core::ValueError("Invalid format: " + morv_core::py_repr_str(model_class_path) +
                                ". Expected '<package>.<class>'.");
  }
  return {std::string(model_class_path.substr(0, dot)),
          std::string(model_class_path.substr(dot + 1))};
}

class Registry {
 public:
  // A function-local static is constructed on the first call, even when threads race, so
  // registrations made during static initialisation find a ready registry.
  static Registry& instance() {
    static Registry registry;
    return registry;
  }

  void add(const ClassPath& path, LangChainModelFactory factory) {
    std::lock_guard lock(mutex_);
    modules_[path.module][path.class_name] = std::move(factory);
  }

  bool remove(const ClassPath& path) {
    std::lock_guard lock(mutex_);
    auto module = modules_.find(path.module);
    // The erase runs only when the module was found; a result of 0 means that the class was not
    // registered.
    if (module == modules_.end() || module->second.erase(path.class_name) == 0) {
      return false;
    }
    // An emptied module must go, or `find` would report a missing attribute instead of a missing
    // module.
    if (module->second.empty()) {
      modules_.erase(module);
    }
    return true;
  }

  // The factory, or the error a runtime loader would give for the path.
  LangChainModelFactory find(const ClassPath& path) const {
    std::lock_guard lock(mutex_);
    auto module = modules_.find(path.module);
    if (module == modules_.end()) {
      throw morv_core::ImportError("No module named " + morv_core::py_repr_str(path.module) +
                                   ": register its model classes with register_langchain_model");
    }
    auto factory = module->second.find(path.class_name);
    if (factory == module->second.end()) {
      throw morv_core::AttributeError("module " + morv_core::py_repr_str(path.module) +
                                      " has no attribute " +
                                      morv_core::py_repr_str(path.class_name));
    }
    // Returned by value, so the caller's copy stays usable if another thread replaces or removes
    // the entry.
    return factory->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, LangChainModelFactory>> modules_;
};

}  // namespace

void register_langchain_model(const std::string& model_class_path, LangChainModelFactory factory) {
  Registry::instance().add(split_class_path(model_class_path), std::move(factory));
}

bool unregister_langchain_model(const std::string& model_class_path) {
  return Registry::instance().remove(split_class_path(model_class_path));
}

std::shared_ptr<LangChainModel> load_langchain_model(std::string_view model_class_path,
                                                     std::string_view model_name,
                                                     const morv_core::Kwargs& model_kwargs) {
  const ClassPath path = split_class_path(model_class_path);
  // The lookup comes before the argument check, so an unknown path is the error reported when both
  // are wrong. The lock is released by the time the factory runs, so a factory may itself load or
  // register models without deadlock.
  const LangChainModelFactory factory = Registry::instance().find(path);
  if (model_kwargs.contains("model")) {
    throw morv_core::TypeError(path.class_name +
                               "() got multiple values for keyword argument 'model'");
  }
  morv_core::Kwargs arguments;
  arguments.set("model", std::string(model_name));
  arguments.update(model_kwargs);
  return factory(arguments);
}

Json parse_model_data(const LangChainModel& model) {
  const Json dump = model.model_dump();
  std::optional<Json> name;
  for (std::string_view key : MODEL_NAME_KEYS) {
    auto it = dump.find(key);
    // Null and empty text count as absent: {"model": "", "model_name": "m1"} gives "m1". A value
    // of another kind, such as a number, is taken as it is.
    if (it == dump.end() || it->is_null() ||
        (it->is_string() && it->get_ref<const std::string&>().empty())) {
      continue;
    }
    name = *it;
    break;
  }
  if (!name) {
    throw morv_core::ValueError("The model name is not found in the model data.");
  }
  const std::string module = model.module_name();
  // Without a dot, `find` gives npos and the whole module name is kept. "a.b.c" becomes "a", so
  // with class "C" the path reads "a.C", which can be shorter than the registered one.
  const std::string package = module.substr(0, module.find('.'));
  Json data = Json::object();
  data["name"] = *name;
  data["path"] = package + "." + model.class_name();
  return data;
}

}  // namespace morv_inference::utils
