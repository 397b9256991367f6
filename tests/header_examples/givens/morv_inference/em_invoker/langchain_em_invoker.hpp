/*
 * Defines an embeddings class whose overrides give it a fixed identity and no vectors.
 */
#pragma once

// An application's embeddings class.
struct MyEmbeddings : platform::langchain::Embeddings {
  boost::asio::awaitable<std::vector<std::vector<double>>> aembed_documents(
      std::vector<std::string>, const Json&) override {
    // The list is empty however many documents come in.
    co_return std::vector<std::vector<double>>{};
  }
  Json model_dump() const override { return Json::object(); }
  std::string module_name() const override { return "my_app"; }
  std::string class_name() const override { return "MyEmbeddings"; }
};
