/*
 * Supplies a default executor, which has no target yet, and a 4096-byte buffer.
 */
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>

inline boost::asio::any_io_executor executor;
inline std::array<std::uint8_t, 4096> buffer;
