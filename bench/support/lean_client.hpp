// The second floor of the stream benches: a lean client that does what any
// client of a stream must, and nothing more, written tight.
//
//   morv_bench::LeanSseClient lean(last_event, morv_bench::responses_delta);
//   co_await bare.stream(lean);             // the same socket reads as the floor
//   lean.events, lean.characters            // events read, text taken
//
// `LeanSseClient` frames the events of a text/event-stream body as the bare
// client hands it over (lines found with `memchr`, LF or CRLF ends alike)
// and parses each event's data with simdjson's on-demand reader, taking its
// type and its text (`Parse`, one per service below). An event is parsed
// where it arrived: the bare client's read buffer keeps simdjson's padding
// past each piece, and only an event cut between two reads is copied.
// `LeanFrameClient` does the same for AWS event-stream frames: both
// checksums of every frame, the ":event-type" header, and a delta's text.
// Both note when the event numbered `mark` (from 1) ended, as the floors do.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/support/bare_client.hpp"
#include "platform/aws/crc32.hpp"

namespace morv_bench {

namespace ondemand = simdjson::ondemand;

// Each takes one event's data (followed by simdjson's padding) and returns
// the size of the text it holds, 0 for an event with none.
inline std::size_t text_size(simdjson::simdjson_result<ondemand::value> text) {
  std::string_view view;
  return text.get_string().get(view) == simdjson::SUCCESS ? view.size() : 0;
}

// The document of one event's data, read where it lies; false when it is
// not JSON.
inline bool document_of(ondemand::parser& parser, std::string_view data,
                        ondemand::document& document) {
  return parser.iterate(data.data(), data.size(), data.size() + simdjson::SIMDJSON_PADDING)
             .get(document) == simdjson::SUCCESS;
}

// Whether the document's "type" is `type`.
inline bool has_type(ondemand::document& document, std::string_view type) {
  std::string_view sent;
  return document["type"].get_string().get(sent) == simdjson::SUCCESS && sent == type;
}

// Responses: {"type": "response.output_text.delta", ..., "delta": "..."}.
inline std::size_t responses_delta(ondemand::parser& parser, std::string_view data) {
  if (data == "[DONE]") {
    return 0;
  }
  ondemand::document document;
  if (!document_of(parser, data, document)) {
    return 0;
  }
  return has_type(document, "response.output_text.delta") ? text_size(document["delta"]) : 0;
}

// Chat Completions: {"choices": [{"delta": {"content": "..."}}], ...}.
inline std::size_t chat_delta(ondemand::parser& parser, std::string_view data) {
  if (data == "[DONE]") {
    return 0;
  }
  ondemand::document document;
  if (!document_of(parser, data, document)) {
    return 0;
  }
  ondemand::array choices;
  if (document["choices"].get_array().get(choices) != simdjson::SUCCESS) {
    return 0;
  }
  for (auto choice : choices) {
    return text_size(choice["delta"]["content"]);
  }
  return 0;
}

// Anthropic: {"type": "content_block_delta", "index": 0, "delta": {"type":
// "text_delta", "text": "..."}}.
inline std::size_t anthropic_delta(ondemand::parser& parser, std::string_view data) {
  ondemand::document document;
  if (!document_of(parser, data, document)) {
    return 0;
  }
  if (!has_type(document, "content_block_delta")) {
    return 0;
  }
  ondemand::object delta;
  std::string_view type;
  if (document["delta"].get_object().get(delta) != simdjson::SUCCESS ||
      delta["type"].get_string().get(type) != simdjson::SUCCESS || type != "text_delta") {
    return 0;
  }
  return text_size(delta["text"]);
}

// Gen AI: {"candidates": [{"content": {"parts": [{"text": "..."}]}}], ...}.
inline std::size_t genai_delta(ondemand::parser& parser, std::string_view data) {
  ondemand::document document;
  if (!document_of(parser, data, document)) {
    return 0;
  }
  ondemand::array candidates;
  if (document["candidates"].get_array().get(candidates) != simdjson::SUCCESS) {
    return 0;
  }
  for (auto candidate : candidates) {
    ondemand::array parts;
    if (candidate["content"]["parts"].get_array().get(parts) != simdjson::SUCCESS) {
      return 0;
    }
    for (auto part : parts) {
      return text_size(part["text"]);
    }
  }
  return 0;
}

using LeanParse = std::size_t (*)(ondemand::parser&, std::string_view);

class LeanSseClient {
 public:
  LeanSseClient(std::size_t mark, LeanParse parse) : mark(mark), parse_(parse) {
    line_.reserve(4096);
    kept_.reserve(4096);
  }

  // `piece` is followed by `BareClient::kPadding` readable bytes.
  void operator()(std::string_view piece) {
    const char* at = piece.data();
    const char* const end = at + piece.size();
    while (at < end) {
      const char* lf = static_cast<const char*>(std::memchr(at, '\n', end - at));
      if (lf == nullptr) {
        line_.append(at, end);
        break;
      }
      std::string_view line(at, lf - at);
      const bool cut = !line_.empty();
      if (cut) {
        line_.append(line);
        line = line_;
      }
      at = lf + 1;
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (line.empty()) {
        if (has_data_) {
          characters += parse_(parser_, data_);
          has_data_ = false;
          if (++events == mark) {
            marked = Clock::now();
          }
        }
      } else if (line.starts_with("data:")) {
        line.remove_prefix(line.size() > 5 && line[5] == ' ' ? 6 : 5);
        // A line put together from two reads is kept with room for the padding.
        data_ = cut ? keep(line) : line;
        has_data_ = true;
      }
      if (cut) {
        line_.clear();
      }
    }
    // Data still in the read buffer goes before the next read overwrites it.
    if (has_data_ && data_.data() >= piece.data() && data_.data() < end) {
      data_ = keep(data_);
    }
  }

  std::size_t mark;
  std::size_t events = 0;
  std::size_t characters = 0;
  Clock::time_point marked{};

 private:
  std::string_view keep(std::string_view text) {
    if (kept_.data() == text.data()) {
      return text;
    }
    kept_.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    kept_.assign(text);
    return kept_;
  }

  LeanParse parse_;
  ondemand::parser parser_;
  std::string line_;
  std::string kept_;
  std::string_view data_;
  bool has_data_ = false;
};

// AWS event-stream frames: a frame whole in a piece is read there, one cut
// between reads is put together first. For every frame the prelude and the
// message checksums are checked (with the library's CRC-32, the fastest the
// machine has), the ":event-type" header found, and a "contentBlockDelta"
// payload parsed for its text.
class LeanFrameClient {
 public:
  explicit LeanFrameClient(std::size_t mark) : mark(mark) { held_.reserve(4096); }

  void operator()(std::string_view piece) {
    while (!piece.empty()) {
      if (!held_.empty()) {
        // Complete the frame begun in the last read.
        const std::size_t want = held_.size() < 4 ? 4 : frame_size(held_.data());
        held_.reserve(want + simdjson::SIMDJSON_PADDING);
        const std::size_t take = std::min(piece.size(), want - held_.size());
        held_.append(piece.substr(0, take));
        piece.remove_prefix(take);
        if (held_.size() == want && want > 4) {
          frame(held_);
          held_.clear();
        }
        continue;
      }
      if (piece.size() < 4 || piece.size() < frame_size(piece.data())) {
        held_.assign(piece);
        return;
      }
      const std::size_t size = frame_size(piece.data());
      frame(piece.substr(0, size));
      piece.remove_prefix(size);
    }
  }

  std::size_t mark;
  std::size_t frames = 0;
  std::size_t characters = 0;
  bool intact = true;
  Clock::time_point marked{};

 private:
  static std::uint32_t big_endian(const char* bytes) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
  }
  static std::size_t frame_size(const char* bytes) { return big_endian(bytes); }

  // `bytes`: one whole frame, followed by readable bytes (the next frames,
  // the read buffer's padding, or the held frame's spare room).
  void frame(std::string_view bytes) {
    const std::uint32_t crc = platform::aws::crc32_update(0, bytes.substr(0, 8));
    intact = intact && crc == big_endian(bytes.data() + 8) &&
             platform::aws::crc32_update(crc, bytes.substr(8, bytes.size() - 12)) ==
                 big_endian(bytes.data() + bytes.size() - 4);
    const std::size_t headers = big_endian(bytes.data() + 4);
    std::string_view block = bytes.substr(12, headers);
    std::string_view type;
    // Service headers are strings: name length, name, type 7, value length, value.
    while (block.size() > 4) {
      const std::size_t name = static_cast<unsigned char>(block[0]);
      const std::size_t value = (static_cast<unsigned char>(block[name + 2]) << 8) |
                                static_cast<unsigned char>(block[name + 3]);
      if (block.substr(1, name) == ":event-type") {
        type = block.substr(name + 4, value);
      }
      block.remove_prefix(name + 4 + value);
    }
    if (type == "contentBlockDelta") {
      const std::string_view payload = bytes.substr(12 + headers, bytes.size() - 16 - headers);
      ondemand::document document;
      if (parser_
              .iterate(payload.data(), payload.size(), payload.size() + simdjson::SIMDJSON_PADDING)
              .get(document) == simdjson::SUCCESS) {
        characters += text_size(document["delta"]["text"]);
      }
    }
    if (++frames == mark) {
      marked = Clock::now();
    }
  }

  ondemand::parser parser_;
  std::string held_;
};

}  // namespace morv_bench
