/*
 * Each connection carries one exchange: serve_one reads a request, parses its JSON and sends back
 * what answer_for builds. answer_for walks the request's `questions`, chooses a builder by each
 * one's `type`, and files the result under the question's own name. Nothing is kept between
 * requests, so equal requests get equal replies.
 */
#include "examples/support/decision_stand_in.hpp"

#include <string>

#include "morv_core/json.hpp"

namespace example {

namespace {

using morv_core::Json;
using tcp = boost::asio::ip::tcp;

// Probabilities that lean towards the first of `count` options.
Json leaning(std::size_t count) {
  Json spread = Json::array();
  // Three options give 0.6, 0.2 and 0.2. A single option gives just 0.6, and the division by count
  // - 1 is not reached for it.
  for (std::size_t i = 0; i < count; ++i)
    spread.push_back(i == 0 ? 0.6 : 0.4 / static_cast<double>(count - 1));
  return spread;
}

Json choice_answer(const Json& criteria) {
  Json labels = Json::array();
  if (criteria.is_object()) {
    for (const auto& [label, description] : criteria.items())
      labels.push_back(label);
  } else if (criteria.is_array()) {
    labels = criteria;
  }
  // Criteria that are neither an object nor an array also end up here. Without this return,
  // begin().key() below would read from an empty object.
  if (labels.empty())
    return {{"type", "refusal"}};
  Json probabilities = Json::object();
  const Json spread = leaning(labels.size());
  // Object keys must be strings, so a label such as the number 3 is filed under its JSON text "3".
  for (std::size_t i = 0; i < labels.size(); ++i)
    probabilities[labels[i].is_string() ? labels[i].get<std::string>() : labels[i].dump()] =
        spread[i];
  return {{"type", "choice"},
          {"choice", probabilities.begin().key()},
          {"probabilities", probabilities},
          {"confidence", 0.6}};
}

Json score_answer(const Json& criteria) {
  const Json levels = criteria.is_array() ? criteria : Json::array({"low", "high"});
  Json legend = Json::object();
  Json probabilities = Json::object();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    legend[std::to_string(i)] = levels[i];
    probabilities[std::to_string(i)] = 1.0 / static_cast<double>(levels.size());
  }
  // The score is the mean level index under equal probabilities: three levels get 1/3 each and
  // score 1.0.
  return {{"type", "score"},
          {"score", static_cast<double>(levels.size() - 1) / 2.0},
          {"probabilities", probabilities},
          {"legend", legend},
          {"confidence", 0.5}};
}

Json answer_for(const Json& request) {
  Json answers = Json::object();
  const Json questions = request.value("questions", Json::object());
  for (const auto& [name, question] : questions.items()) {
    const std::string type = question.value("type", std::string());
    const Json criteria = question.value("criteria", Json());
    if (type == "choice")
      answers[name] = choice_answer(criteria);
    else if (type == "score")
      answers[name] = score_answer(criteria);
    else
      answers[name] = {{"type", "noul"}, {"noul", 0.8}};
  }
  // A rough count of one token per four characters, plus one. A missing state dumps as null, four
  // characters, and so counts as 2.
  const std::size_t state_size = request.value("state", Json()).dump().size();
  return {{"model", request.value("model", std::string("stand-in"))},
          {"answers", answers},
          {"usage", {{"input_tokens", state_size / 4 + 1}, {"output_tokens", 0}}}};
}

boost::asio::awaitable<void> serve_one(tcp::socket socket) {
  const Request exchange = co_await read_request(socket);
  // With exceptions off, malformed JSON yields a discarded value, which the check below turns into
  // a 404.
  const Json request = Json::parse(exchange.body, nullptr, false);
  if (request.is_discarded() || !request.is_object() ||
      exchange.head.find("/v1/systemone") == std::string::npos) {
    co_await write_reply(socket, "404 Not Found", "application/json",
                         R"({"error":{"message":"The stand-in serves POST /v1/systemone only."}})");
    co_return;
  }
  co_await write_reply(socket, "200 OK", "application/json", answer_for(request).dump());
}

}  // namespace

DecisionStandIn::DecisionStandIn() : server_(&serve_one) {}

std::string DecisionStandIn::root() const {
  // Drops the "/v1" that base_url() ends with, since the path served here brings its own.
  std::string url = server_.base_url();
  return url.substr(0, url.size() - std::string("/v1").size());
}

}  // namespace example
