#include "platform/openai/events.hpp"

#include <simdjson.h>

#include "morv_core/errors.hpp"
#include "platform/http/sse.hpp"
#include "platform/json_reader.hpp"
#include "platform/openai/errors.hpp"

namespace platform::openai {

ServerEvent::ServerEvent(std::string type, std::optional<std::string> delta, std::string data)
    : type_(std::move(type)), delta_(std::move(delta)), data_(std::move(data)) {}

const morv_core::Json& ServerEvent::json() const {
  if (!parsed_) {
    parsed_ = std::make_shared<const morv_core::Json>(read_json(data_));
  }
  return *parsed_;
}

namespace {

// Reads the few members every event needs without building a JSON tree; the
// parser and its padded buffer are reused across the events of one stream.
class EventReader {
 public:
  ServerEvent read(std::string data) {
    buffer_.assign(data);
    buffer_.reserve(data.size() + simdjson::SIMDJSON_PADDING);
    std::string type;
    std::optional<std::string> delta;
    bool has_error = false;
    try {
      auto document = parser_.iterate(buffer_.data(), buffer_.size(), buffer_.capacity());
      simdjson::ondemand::object object = document.get_object();
      for (auto field : object) {
        std::string_view key = field.unescaped_key();
        if (key == "type") {
          std::string_view value;
          if (field.value().get_string().get(value) == simdjson::SUCCESS) {
            type.assign(value);
          }
        } else if (key == "delta") {
          std::string_view value;
          if (field.value().get_string().get(value) == simdjson::SUCCESS) {
            delta.emplace(value);
          }
        } else if (key == "error") {
          has_error = !field.value().is_null();
        }
      }
    } catch (const simdjson::simdjson_error& error) {
      throw morv_core::JSONDecodeError(std::string("Malformed server event: ") + error.what());
    }
    ServerEvent event(std::move(type), std::move(delta), std::move(data));
    if (has_error) {
      throw stream_error(event.json()["error"]);
    }
    return event;
  }

 private:
  simdjson::ondemand::parser parser_;
  std::string buffer_;
};

bool is_done_marker(std::string_view data) {
  return data.starts_with("[DONE]");
}

}  // namespace

ServerEvent parse_server_event(std::string data) {
  return EventReader().read(std::move(data));
}

struct EventStream::State {
  explicit State(http::ByteStream body) : sse(std::move(body)) {}
  http::SseStream sse;
  EventReader reader;
  bool done = false;
};

EventStream::EventStream(http::ByteStream body)
    : state_(std::make_unique<State>(std::move(body))) {}
EventStream::EventStream(EventStream&&) noexcept = default;
EventStream& EventStream::operator=(EventStream&&) noexcept = default;
EventStream::~EventStream() = default;

boost::asio::awaitable<std::optional<ServerEvent>> EventStream::next() {
  while (state_ && !state_->done) {
    std::optional<http::SseEvent> sse;
    try {
      sse = co_await state_->sse.next();
    } catch (const RawProviderError& error) {
      throw from_transport_error(error);
    }
    if (!sse) {
      state_->done = true;
      break;
    }
    if (sse->data.empty()) {
      continue;
    }
    if (is_done_marker(sse->data)) {
      close();
      break;
    }
    co_return state_->reader.read(std::move(sse->data));
  }
  co_return std::nullopt;
}

void EventStream::close() noexcept {
  if (state_) {
    state_->done = true;
    state_->sse.close();
  }
}

}  // namespace platform::openai
