// The audio of a media file, decoded with FFmpeg and resampled to the
// session's input format: signed 16-bit little-endian mono at 16 kHz.
//
//   AudioFileDecoder decoder("speech.mp3");     // RuntimeError when it cannot open
//   while (auto chunk = decoder.next_chunk()) { /* ... */ }   // one chunk per source frame
//   RealtimeBytes tail = decoder.flush();        // what the resampler held back
//
// `path` names a local file, whatever it looks like: it is never read as a
// URL, a pipe or another of FFmpeg's protocols, and it must be a regular file
// (symbolic links followed): a FIFO, a device or a directory is refused with
// RuntimeError "Not a regular file (a FIFO): '<path>'" before anything is read
// (morv_core::RegularFile). What the decoder reads is bounded: no further than
// the size the file had when opened, the format told from its first MiB and
// the streams from at most 5 MB or 5 s of media, and no other file or URL the
// file names is opened. The first audio stream is decoded; other streams are
// ignored. A chunk may be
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
