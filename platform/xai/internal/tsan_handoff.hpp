// Makes the hand-offs between our threads and gRPC's visible to
// ThreadSanitizer, which does not see gRPC's own synchronisation (gRPC is not
// instrumented). Start every operation that ends in a callback on gRPC's
// threads (a call, a read, a write, a cancellation, a hold's release) inside
// `hand_to_grpc`, and hold what `taken_from_grpc()` returns through each
// callback:
//
//   struct Chunks : grpc::ClientReadReactor<Chunk> {
//     void next() { hand_to_grpc([&] { StartRead(&chunk_); }); }
//     void OnReadDone(bool ok) override {
//       const auto taken = taken_from_grpc();
//       // ... hand the chunk to the caller, then read the next
//     }
//     Chunk chunk_;
//   };
//
// The starting call itself still works on what it is handed (it serialises
// the message and copies a completion function) while gRPC's thread may
// already be running the callback, so a release made before it would miss
// that work and one made after it could come too late. Under
// ThreadSanitizer one mutex of the process is held while an operation
// starts and through each callback, so everything the starting thread did
// is ordered before the callback, and everything a callback did before the
// next callback, which gRPC may run on another thread. gRPC runs a callback
// inside the starting call only when the call fails at once (a message it
// cannot serialise), which the mutex allows, being recursive; it is never
// held while waiting for anything (a callback only posts, or takes a mutex
// that nothing holds while it starts an operation), so it cannot deadlock.
// What gRPC's inline code does on its own threads before it calls the
// callback (finishing the operation: reading the status, the metadata, the
// message) stays invisible.
//
// Without ThreadSanitizer both only run what they are given.
#pragma once

#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <mutex>
#endif

namespace platform::xai::internal {

#if defined(__SANITIZE_THREAD__)
inline std::recursive_mutex& grpc_handoff_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
#endif

template <class Start>
void hand_to_grpc(Start&& start) {
#if defined(__SANITIZE_THREAD__)
  const std::lock_guard lock(grpc_handoff_mutex());
#endif
  std::forward<Start>(start)();
}

// Held for the whole callback.
class [[nodiscard]] TakenFromGrpc {
 public:
  TakenFromGrpc() = default;
  TakenFromGrpc(const TakenFromGrpc&) = delete;
  TakenFromGrpc& operator=(const TakenFromGrpc&) = delete;
  // User-provided, so that a guard held only for its lifetime is no unused
  // variable where it holds nothing.
  ~TakenFromGrpc() {}

 private:
#if defined(__SANITIZE_THREAD__)
  std::lock_guard<std::recursive_mutex> lock_{grpc_handoff_mutex()};
#endif
};

inline TakenFromGrpc taken_from_grpc() {
  return {};
}

}  // namespace platform::xai::internal
