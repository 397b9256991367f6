// The core's track kinds, sources and publications in this binding's words,
// and back. A kind or source this binding has no name for is kUnknown (and
// kUnknown is the core's SOURCE_UNKNOWN).
#pragma once

#include "platform/livekit/room.hpp"

namespace livekit::proto {
enum TrackKind : int;
enum TrackSource : int;
class TrackPublicationInfo;
}  // namespace livekit::proto

namespace platform::livekit::internal {

TrackKind kind_of(::livekit::proto::TrackKind kind);
TrackSource source_of(::livekit::proto::TrackSource source);
::livekit::proto::TrackSource proto_source(TrackSource source);
TrackPublication publication_of(const ::livekit::proto::TrackPublicationInfo& info);

}  // namespace platform::livekit::internal
