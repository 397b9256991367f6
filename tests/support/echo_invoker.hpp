// A test invoker that answers every call with the text of the last message,
// or raises the next error of its script. Copies share the script and the
// record of calls, so a test sees what every clone was asked.
//
//   auto invoker = morv_test::EchoInvoker::create("openai/m");
//   invoker->fail_next(morv_core::TimeoutError("slow"));  // the next call raises it
//   LMOutput out = morv_test::run(invoker->invoke("Hi"));  // then "Hi" comes back
#pragma once

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/model_id.hpp"

namespace morv_test {

class EchoInvoker : public morv_inference::lm_invoker::BaseLMInvoker {
 public:
  static std::shared_ptr<EchoInvoker> create(
      std::string_view model_id, morv_inference::lm_invoker::LMInvokerOptions options = {}) {
    return initialized(std::shared_ptr<EchoInvoker>(new EchoInvoker(
        morv_inference::schema::ModelId::from_string(model_id), std::move(options))));
  }

  std::string class_name() const override { return "EchoInvoker"; }

  template <class Error>
  void fail_next(Error error) {
    script_->push_back(std::make_exception_ptr(std::move(error)));
  }
  // The formatted messages of every call, in order.
  const std::vector<morv_core::Json>& calls() const { return *calls_; }
  // Structured output to return instead of echoing.
  void answer_structured(morv_core::Json data) { *structured_ = std::move(data); }

 protected:
  using BaseLMInvoker::BaseLMInvoker;
  EchoInvoker(const EchoInvoker&) = default;

  std::shared_ptr<BaseLMInvoker> _clone_object() const override {
    return std::shared_ptr<EchoInvoker>(new EchoInvoker(*this));
  }

  morv_core::Json _format_messages(const std::vector<Message>& messages) const override {
    morv_core::Json formatted = morv_core::Json::array();
    for (const auto& message : messages) {
      morv_core::Json texts = morv_core::Json::array();
      for (const auto& content : message.contents) {
        if (const auto* text = std::get_if<std::string>(&content)) {
          texts.push_back(*text);
        }
      }
      formatted.push_back(
          {{"role", std::string(morv_core::to_string(message.role))}, {"texts", texts}});
    }
    return formatted;
  }

  boost::asio::awaitable<LMOutput> _invoke(morv_core::Json messages, const morv_core::Json&,
                                           OutputTransformerChain*, bool) override {
    calls_->push_back(messages);
    if (!script_->empty()) {
      auto error = script_->front();
      script_->pop_front();
      std::rethrow_exception(error);
    }
    LMOutput output;
    if (!structured_->is_null()) {
      output.add_structured(*structured_);
    } else {
      const auto& last = messages.back()["texts"];
      output.add_text(last.empty() ? std::string() : last[0].get<std::string>());
    }
    co_return output;
  }

 private:
  std::shared_ptr<std::deque<std::exception_ptr>> script_ =
      std::make_shared<std::deque<std::exception_ptr>>();
  std::shared_ptr<std::vector<morv_core::Json>> calls_ =
      std::make_shared<std::vector<morv_core::Json>>();
  std::shared_ptr<morv_core::Json> structured_ = std::make_shared<morv_core::Json>();
};

}  // namespace morv_test
