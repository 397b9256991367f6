// Test seams of the tracer singleton. Not for library users.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace morv_inference::observability::internal {

// Returns the recorded release version, or none when no release is recorded;
// may throw.
using VersionLookup = std::function<std::optional<std::string>()>;

// Replaces the version lookup (none restores the default) and forgets the
// tracer, so that the next `get_tracer` creates it again.
void reset_tracer(VersionLookup lookup = {});

}  // namespace morv_inference::observability::internal
