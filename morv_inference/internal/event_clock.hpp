// The wall-clock time stamped on streamed events, at the cost of reading the
// processor's time-stamp counter.
//
//   record.timestamp = morv_inference::internal::event_clock_now();
//
// A stream stamps every delta with the moment it is built, and on a virtual
// machine a read of the system clock (kvm-clock through the vDSO) costs a
// tenth of a small delta's whole work. This clock reads the system clock about
// once a millisecond per thread and in between advances that reading by the
// counter's ticks, at the rate measured over the last millisecond or more.
// Its value stays within a few microseconds of `system_clock::now()` (events
// are printed to the microsecond): a system clock that is set or slewed is
// followed at the next reading, and a counter that jumps (a virtual machine
// moved to another host) makes the clock read the system clock again. Where
// the processor reports no invariant counter, or is not x86, it is
// `system_clock::now()`.
#pragma once

#include <chrono>

namespace morv_inference::internal {

std::chrono::system_clock::time_point event_clock_now() noexcept;

}  // namespace morv_inference::internal
