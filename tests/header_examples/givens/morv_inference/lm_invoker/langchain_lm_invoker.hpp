/*
 * Implements a chat model that answers without contacting a model service.
 */
#pragma once

#include "platform/langchain/chat_model.hpp"
#include "platform/langchain/messages.hpp"

// An application's chat model.
struct MyChatModel : platform::langchain::BaseChatModel {
  explicit MyChatModel(std::string) {}
  // Ignores both arguments and finishes with a default-constructed message, without awaiting
  // anything.
  awaitable<platform::langchain::AIMessage> agenerate(std::vector<platform::langchain::BaseMessage>,
                                                      Json) override {
    co_return platform::langchain::AIMessage{};
  }
  // Reports no settings, so the constructor's string does not appear here.
  Json model_dump() const override { return Json::object(); }
  std::string module_name() const override { return "my_pkg"; }
  std::string class_name() const override { return "MyChatModel"; }
};
