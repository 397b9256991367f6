// A loopback stand-in for the Gemini Live service, over the scripted
// websocket server: it answers each connection's setup with
// {"setupComplete": {}} followed by that connection's scripted messages, and
// every later client message with what the test's handler returns.
//
//   FakeLiveService live;
//   live.after_setup(0, {live_text(R"({"goAway": {"timeLeft": "50s"}})")});
//   live.on_client([](std::size_t connection, const Json& message) { ... return actions; });
//   GoogleRealtimeSession session("m", {.api_key = key, .base_url = live.base_url()});
//
// Connections are numbered from 0 by the setups received. The handler runs
// on the server's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "tests/support/fake_websocket_server.hpp"
#include "tests/support/fixtures.hpp"

namespace morv_test::google_live {

using morv_core::Json;

inline WsAction live_text(const Json& message) {
  return WsAction::text(message.dump());
}

// The lines of a recorded conversation, each {"dir", "event"}.
inline std::vector<Json> recorded_lines(const std::string& fixture) {
  std::vector<Json> lines;
  const std::string text = read_fixture(fixture);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    if (end > at)
      lines.push_back(Json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

class FakeLiveService {
 public:
  using Handler = std::function<std::vector<WsAction>(std::size_t connection, const Json& message)>;

  explicit FakeLiveService(FakeWebSocketServer::Options options = {}) : server_(options) {
    server_.on_message([this](const WsMessage& message) { return answer(message); });
  }

  void after_setup(std::size_t connection, std::vector<WsAction> actions) {
    std::lock_guard lock(mutex_);
    scripts_[connection] = std::move(actions);
  }
  void on_client(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // Answers a setup with these (none: no answer) instead of "setupComplete".
  void refuse_setup(std::vector<WsAction> actions) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(actions);
  }

  std::string base_url() const { return server_.url(""); }
  FakeWebSocketServer& server() { return server_; }

  std::vector<Json> setups() const {
    std::lock_guard lock(mutex_);
    return setups_;
  }
  // Every message after the setups, in arrival order.
  std::vector<Json> client_messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::vector<WsAction> answer(const WsMessage& message) {
    Json parsed = Json::parse(message.data, nullptr, false);
    std::lock_guard lock(mutex_);
    if (parsed.is_object() && parsed.contains("setup")) {
      setups_.push_back(parsed["setup"]);
      if (refusal_)
        return *refusal_;
      std::vector<WsAction> actions = {live_text({{"setupComplete", Json::object()}})};
      const auto script = scripts_.find(setups_.size() - 1);
      if (script != scripts_.end()) {
        actions.insert(actions.end(), script->second.begin(), script->second.end());
      }
      return actions;
    }
    messages_.push_back(parsed);
    if (!handler_)
      return {};
    return handler_(setups_.empty() ? 0 : setups_.size() - 1, parsed);
  }

  mutable std::mutex mutex_;
  std::map<std::size_t, std::vector<WsAction>> scripts_;
  std::optional<std::vector<WsAction>> refusal_;
  Handler handler_;
  std::vector<Json> setups_;
  std::vector<Json> messages_;
  // Last, so that its thread stops before the script it reads goes away.
  FakeWebSocketServer server_;
};

}  // namespace morv_test::google_live
