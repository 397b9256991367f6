/*
 * Translates the core's protobuf track enums and publication records into the binding's own types,
 * and sources back again. Both source directions scan one table, so a pair added there works both
 * ways; kinds go through a switch, one way only.
 */
#include "platform/livekit/internal/ffi_conversions.hpp"

#include <utility>

#include "livekit_ffi/track.pb.h"
#include "livekit_ffi/track_publication.pb.h"

namespace platform::livekit::internal {

namespace proto = ::livekit::proto;

namespace {

// Ours and the core's, side by side.
constexpr std::pair<TrackSource, proto::TrackSource> kSources[] = {
    {TrackSource::kCamera, proto::SOURCE_CAMERA},
    {TrackSource::kMicrophone, proto::SOURCE_MICROPHONE},
    {TrackSource::kScreenShare, proto::SOURCE_SCREENSHARE},
    {TrackSource::kScreenShareAudio, proto::SOURCE_SCREENSHARE_AUDIO},
};

}  // namespace

TrackKind kind_of(proto::TrackKind kind) {
  switch (kind) {
    case proto::KIND_AUDIO:
      return TrackKind::kAudio;
    case proto::KIND_VIDEO:
      return TrackKind::kVideo;
    default:
      return TrackKind::kUnknown;
  }
}

TrackSource source_of(proto::TrackSource source) {
  for (const auto& [ours, theirs] : kSources) {
    if (theirs == source) {
      return ours;
    }
  }
  return TrackSource::kUnknown;
}

// kUnknown has no row in the table, so it falls through to the last return.
proto::TrackSource proto_source(TrackSource source) {
  for (const auto& [ours, theirs] : kSources) {
    if (ours == source) {
      return theirs;
    }
  }
  return proto::SOURCE_UNKNOWN;
}

// Values are matched by position: sid and name are both text, so swapping them would still
// compile.
TrackPublication publication_of(const proto::TrackPublicationInfo& info) {
  return TrackPublication{info.sid(), info.name(), kind_of(info.kind()), source_of(info.source())};
}

}  // namespace platform::livekit::internal
