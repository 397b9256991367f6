#include "morv_inference/utils/langchain.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"

namespace {

using morv_core::Json;
using morv_core::Kwargs;
using morv_inference::utils::LangChainModel;
using morv_inference::utils::load_langchain_model;
using morv_inference::utils::parse_model_data;
using morv_inference::utils::register_langchain_model;
using morv_inference::utils::unregister_langchain_model;

// A model class as an application would register it.
class TestChatModel : public LangChainModel {
 public:
  TestChatModel(Json fields, std::string module)
      : fields_(std::move(fields)), module_(std::move(module)) {}
  Json model_dump() const override { return fields_; }
  std::string module_name() const override { return module_; }
  std::string class_name() const override { return "TestChatModel"; }

 private:
  Json fields_;
  std::string module_;
};

class LangChainRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    register_langchain_model("vendor_pkg.chat.models.TestChatModel", [](const Kwargs& kwargs) {
      morv_core::from_kwargs(kwargs, "TestChatModel", {"model", "temperature"});
      return std::make_shared<TestChatModel>(kwargs.to_json(), "vendor_pkg.chat.models.base");
    });
  }
  void TearDown() override { unregister_langchain_model("vendor_pkg.chat.models.TestChatModel"); }
};

TEST_F(LangChainRegistry, ConstructsRegisteredClassesWithModelFirst) {
  auto model = load_langchain_model("vendor_pkg.chat.models.TestChatModel", "gpt-4o-mini",
                                    Kwargs{{"temperature", 0.2}});
  EXPECT_EQ(model->model_dump().dump(), R"({"model":"gpt-4o-mini","temperature":0.2})");
  auto bare = load_langchain_model("vendor_pkg.chat.models.TestChatModel", "m", {});
  EXPECT_EQ(bare->model_dump().dump(), R"({"model":"m"})");
  EXPECT_EQ(parse_model_data(*model).dump(),
            R"({"name":"gpt-4o-mini","path":"vendor_pkg.TestChatModel"})");
}

TEST_F(LangChainRegistry, ReportsWhatCannotBeLoaded) {
  try {
    load_langchain_model("ChatOpenAI", "m", {});
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "Invalid format: 'ChatOpenAI'. Expected '<package>.<class>'.");
  }
  EXPECT_THROW(load_langchain_model("other_pkg.ChatModel", "m", {}), morv_core::ImportError);
  EXPECT_THROW(load_langchain_model("vendor_pkg.chat.models.Missing", "m", {}),
               morv_core::AttributeError);
  EXPECT_THROW(
      load_langchain_model("vendor_pkg.chat.models.TestChatModel", "m", Kwargs{{"model", "other"}}),
      morv_core::TypeError);
  EXPECT_THROW(
      load_langchain_model("vendor_pkg.chat.models.TestChatModel", "m", Kwargs{{"unknown", 1}}),
      morv_core::TypeError);
}

TEST(ParseModelData, FindsTheNameAndTopLevelPackage) {
  EXPECT_EQ(parse_model_data(TestChatModel(Json{{"model_id", "x"}}, "toplevel")).dump(),
            R"({"name":"x","path":"toplevel.TestChatModel"})");
  EXPECT_EQ(parse_model_data(TestChatModel(Json{{"model", ""}, {"model_name", "n"}}, "a.b")).dump(),
            R"({"name":"n","path":"a.TestChatModel"})");
  try {
    parse_model_data(TestChatModel(Json{{"model", ""}, {"model_id", nullptr}}, "a"));
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "The model name is not found in the model data.");
  }
}

}  // namespace
