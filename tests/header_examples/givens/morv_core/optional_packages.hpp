#pragma once

inline bool livekit_library_loads() {
  return true;
}
