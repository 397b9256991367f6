// The OpenAI Decisions API: typed predicate, choice and score questions about
// an input, answered with probabilities.
//
//   const Json body = {{"model", "gpt-6-luna"}, {"input", input}, {"questions", questions}};
//   Json answer = co_await platform::openai::decisions(client).create(body);
//
// `create` posts its parameters as the JSON body of POST /decisions under the
// client's base URL and returns the response body parsed (depth-checked):
// {"model", "answers", "usage"}. The parameters are sent as given; the
// service refuses members other than "model", "input", "questions" and
// "safety_identifier".
//
// Throws: the errors of errors.hpp; `morv_core::TypeError` when `params` is
// not a mapping.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "morv_core/json.hpp"
#include "platform/openai/client.hpp"

namespace platform::openai {

class Decisions {
 public:
  explicit Decisions(Transport& transport) : transport_(transport) {}

  boost::asio::awaitable<morv_core::Json> create(morv_core::Json params);
  boost::asio::awaitable<morv_core::Json> create(morv_core::Json params, RequestOptions options);

 private:
  Transport& transport_;
};

// The Decisions service of `client`; valid while the client lives.
inline Decisions decisions(AsyncOpenAI& client) {
  return Decisions(client.transport());
}

}  // namespace platform::openai
