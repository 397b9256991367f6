// Invoker subclasses that show which way a provider invoker writes its
// request, straight to text or through the JSON tree, and the checks that
// compare what the two ways send.
//
//   auto tree = morv_test::TreePathInvoker<GoogleLMInvoker>::make(model_id, args, options);
//   auto probe = morv_test::PathProbeInvoker<GoogleLMInvoker>::make(model_id, args, options);
//   morv_test::invoke_complete_and_streamed(*written, input, hyperparameters);  // and tree, probe
//   morv_test::expect_same_requests(server.requests());
//   EXPECT_EQ(probe->formatted(), 0);   // written straight to text
//
// `TreePathInvoker` replaces nothing, so its class is not the one whose request
// steps the writer follows: it always takes the tree path, which the default
// class's bytes are compared with. `PathProbeInvoker` takes the text path
// exactly when `Base` itself would, and counts the messages formatted into a
// tree, which the text path never does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "morv_core/ascii.hpp"
#include "morv_core/base_error.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/schema/lm_input.hpp"
#include "morv_inference/schema/message.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"

namespace morv_test {

template <class Base>
class TreePathInvoker : public Base {
 public:
  template <class... Args>
  static std::shared_ptr<TreePathInvoker> make(Args&&... args) {
    return Base::initialized(
        std::shared_ptr<TreePathInvoker>(new TreePathInvoker(std::forward<Args>(args)...)));
  }

 protected:
  using Base::Base;
};

template <class Base>
class PathProbeInvoker : public Base {
 public:
  template <class... Args>
  static std::shared_ptr<PathProbeInvoker> make(Args&&... args) {
    return Base::initialized(
        std::shared_ptr<PathProbeInvoker>(new PathProbeInvoker(std::forward<Args>(args)...)));
  }
  int formatted() const noexcept { return formatted_; }

 protected:
  using Base::Base;
  const std::type_info& _request_steps_class() const override {
    return Base::_request_steps_class() == typeid(Base) ? typeid(PathProbeInvoker) : typeid(Base);
  }
  morv_core::Json _format_messages(
      const std::vector<morv_inference::schema::Message>& messages) const override {
    ++formatted_;
    return Base::_format_messages(messages);
  }

 private:
  mutable int formatted_ = 0;
};

// Invokes once complete, then once streamed (an emitter given); a failure
// fails the test with what the library recorded of it.
inline void invoke_complete_and_streamed(morv_inference::lm_invoker::BaseLMInvoker& invoker,
                                         const morv_inference::schema::LMInput& input,
                                         const std::optional<morv_core::Json>& hyperparameters) {
  const morv_core::EventEmitter emitter({std::make_shared<morv_core::CollectingEventHandler>()});
  try {
    run([&]() -> boost::asio::awaitable<void> {
      co_await invoker.invoke(input, hyperparameters);
      co_await invoker.invoke(input, hyperparameters, emitter);
    }());
  } catch (const morv_core::BaseError& error) {
    ADD_FAILURE() << error.what() << " " << error.debug_info().entries().dump();
  }
}

struct SentRequest {
  std::string target;
  std::vector<platform::http::Headers::Field> headers;
  std::string body;
};

// What arrived, without the headers named in `ignored` (lower case).
inline SentRequest sent_request(const RecordedRequest& request,
                                std::initializer_list<std::string_view> ignored) {
  SentRequest sent{request.target, {}, request.body};
  for (const auto& [name, value] : request.headers.fields()) {
    const std::string lower = morv_core::ascii_lower(name);
    if (std::find(ignored.begin(), ignored.end(), lower) == ignored.end())
      sent.headers.emplace_back(name, value);
  }
  return sent;
}

// The requests of `invoke_complete_and_streamed` through the default class,
// the tree path and the probe, in that order: the tree's bytes every time.
inline void expect_same_requests(const std::vector<RecordedRequest>& requests,
                                 std::initializer_list<std::string_view> ignored_headers = {}) {
  ASSERT_EQ(requests.size(), 6u);
  for (std::size_t way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "complete" : "streamed");
    const SentRequest written = sent_request(requests[way], ignored_headers);
    const SentRequest tree = sent_request(requests[2 + way], ignored_headers);
    EXPECT_EQ(written.body, tree.body);
    EXPECT_EQ(written.target, tree.target);
    EXPECT_EQ(written.headers, tree.headers);
    EXPECT_EQ(requests[4 + way].body, tree.body);
  }
}

// Conversations of text alone, which every request writer takes: one user
// text, a system text, several turns, empty texts, and text with characters
// the JSON text escapes or keeps as they are.
inline std::vector<std::pair<const char*, morv_inference::schema::LMInput>> text_conversations() {
  using morv_inference::schema::LMInput;
  using morv_inference::schema::Message;
  return {
      {"one user text", LMInput(std::string("Hi"))},
      {"system and user",
       LMInput(std::vector<Message>{Message::system("Be brief."), Message::user("Hi")})},
      {"several turns",
       LMInput(std::vector<Message>{Message::system("Be brief."), Message::user("Hi"),
                                    Message::assistant("Hello."),
                                    Message::user({std::string("One"), std::string("Two")})})},
      {"empty texts",
       LMInput(std::vector<Message>{Message::user({std::string(""), std::string("Hi")}),
                                    Message::assistant(""), Message::user("")})},
      {"characters to escape",
       LMInput(std::vector<Message>{
           Message::system("Sé \"bref\"\n"),
           Message::user("Grüße, 你好 😀 \"q\" \\ / \b\f\n\r\t \x01\x1f \x7f </script>")})},
  };
}

struct CallFailure {
  std::string type;
  std::string message;
};

// What the call raised (its dynamic type and message, with the library's
// record of the error it translated); empty when it returned.
inline CallFailure failure_of(morv_inference::lm_invoker::BaseLMInvoker& invoker,
                              const morv_inference::schema::LMInput& input,
                              const std::optional<morv_core::Json>& hyperparameters) {
  try {
    run(invoker.invoke(input, hyperparameters));
  } catch (const morv_core::BaseError& error) {
    return {typeid(error).name(),
            std::string(error.what()) + " " + error.debug_info().entries().dump()};
  } catch (const std::exception& error) {
    return {typeid(error).name(), error.what()};
  }
  return {};
}

}  // namespace morv_test
