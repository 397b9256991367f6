// CRC-32 (the ISO-HDLC polynomial of zlib and of event-stream checksums).
//
// `crc32_update(crc32_update(0, a), b)` equals `crc32_update(0, a + b)`, so a
// checksum runs on over pieces as they come.
//
// Two forms compute it, chosen once per process by what the processor has:
// where it multiplies without carries (x86-64 with PCLMULQDQ), runs of 16
// bytes or more are folded 64 bytes a step with carry-less products, and the
// few bytes left go through the tables; elsewhere eight bytes a step go
// through eight tables. Event-stream messages are a hundred bytes or a few
// hundred, where zlib's byte-at-a-time start and finish cost more than the
// checksum itself: the table form is about three times quicker there, the
// folding form about twice as quick again. `crc32_form()` names the one that
// runs ("pclmul" or "table"), for benchmarks that report it.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::aws {

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) noexcept;

// `crc32_update(0, {bytes, 8})`: the checksum of an event-stream prelude's
// lengths, which every message carries, in one step of the tables without
// the choice of form and the loops a run of any length takes.
std::uint32_t crc32_of_8_bytes(const char* bytes) noexcept;

// "pclmul" or "table".
std::string_view crc32_form() noexcept;

// The table form alone, whatever the processor: what the folding form is
// checked against.
std::uint32_t crc32_update_table(std::uint32_t crc, std::string_view bytes) noexcept;

}  // namespace platform::aws
