// The audio of a media file, decoded with FFmpeg and resampled to the
// session's input format: signed 16-bit little-endian mono at 16 kHz.
//
//   AudioFileDecoder decoder("speech.mp3");     // RuntimeError when it cannot open
//   while (auto chunk = decoder.next_chunk()) { /* ... */ }   // one chunk per source frame
//   RealtimeBytes tail = decoder.flush();        // what the resampler held back
//
// `path` names a local file, whatever it looks like: it is never read as a
// URL, a pipe or another of FFmpeg's protocols. The first audio stream is
// decoded; other streams are ignored. A chunk may be
// empty when the resampler holds the whole frame back. `next_chunk` returns
// none at the end of the audio and throws RuntimeError when a frame cannot be
// read, decoded or resampled. Blocking: run it where blocking is allowed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "morv_inference/realtime_session/schema/realtime_event.hpp"

namespace morv_inference::realtime_session::internal {

class AudioFileDecoder {
 public:
  explicit AudioFileDecoder(const std::string& path);
  ~AudioFileDecoder();
  AudioFileDecoder(const AudioFileDecoder&) = delete;
  AudioFileDecoder& operator=(const AudioFileDecoder&) = delete;

  std::optional<schema::RealtimeBytes> next_chunk();
  schema::RealtimeBytes flush();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace morv_inference::realtime_session::internal
