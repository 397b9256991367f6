// Makes a hand-off through gRPC's completion queue visible to
// ThreadSanitizer, which does not see gRPC's own synchronisation (gRPC is not
// instrumented). Call `handed_to_grpc(object)` just before a step that lets
// gRPC run a callback on `object` on another thread (starting a call, a read
// or a write, cancelling), and `taken_from_grpc(object)` first thing in that
// callback. The key must be readable without touching what is handed over (a
// reactor's own address, or a fixed one), and what gRPC's own inline code
// does after the hand-off stays invisible:
//
//   handed_to_grpc(this);
//   StartRead(&incoming_);
//   ...
//   void OnReadDone(bool ok) override { taken_from_grpc(this); ... }
//
// Without ThreadSanitizer both compile to nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace platform::xai::internal {

inline void handed_to_grpc([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(object));
#endif
}

inline void taken_from_grpc([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(object));
#endif
}

}  // namespace platform::xai::internal
