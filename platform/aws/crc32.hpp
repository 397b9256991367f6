// CRC-32 (the ISO-HDLC polynomial of zlib and of event-stream checksums).
//
// `crc32_update(crc32_update(0, a), b)` equals `crc32_update(0, a + b)`, so a
// checksum runs on over pieces as they come. Event-stream messages are a few
// hundred bytes, where zlib's byte-at-a-time start and finish cost more than
// the checksum itself; eight bytes a step through eight tables is about
// three times quicker there and as quick on long runs.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::aws {

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) noexcept;

}  // namespace platform::aws
