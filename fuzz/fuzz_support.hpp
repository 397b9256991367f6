// Helpers shared by the fuzz targets: cutting an input into the chunks a
// socket might deliver, driving a coroutine to completion, and telling the
// library's own errors from anything else that escapes a reader.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "platform/raw_provider_error.hpp"

namespace morv_fuzz {

// Splits `bytes` into chunks whose sizes (1..16) come from `sizes` in turn,
// so the same input also tests every way a body can be cut.
inline std::vector<std::string> chunks(std::string_view bytes, std::string_view sizes) {
  std::vector<std::string> out;
  std::size_t turn = 0;
  while (!bytes.empty()) {
    const std::size_t size =
        sizes.empty() ? bytes.size()
                      : 1 + static_cast<unsigned char>(sizes[turn++ % sizes.size()]) % 16;
    out.emplace_back(bytes.substr(0, size));
    bytes.remove_prefix(std::min(size, bytes.size()));
  }
  return out;
}

// Runs `body` on a fresh io_context and rethrows what it threw.
template <class Body>
void run(Body body) {
  boost::asio::io_context context;
  std::exception_ptr failure;
  boost::asio::co_spawn(context, std::move(body),
                        [&](std::exception_ptr error) { failure = std::move(error); });
  context.run();
  if (failure)
    std::rethrow_exception(failure);
}

// The first byte of the input chooses among the ways a target reads the rest.
inline std::uint8_t take_byte(std::string_view& input) {
  if (input.empty())
    return 0;
  const auto byte = static_cast<std::uint8_t>(input.front());
  input.remove_prefix(1);
  return byte;
}

// What a reader may raise for any input: the error kinds and provider errors
// the library defines. A JSON-library, simdjson or standard exception that
// escapes is a finding.
inline bool is_library_error(const std::exception& error) {
  return dynamic_cast<const morv_core::PyException*>(&error) != nullptr ||
         dynamic_cast<const platform::RawProviderError*>(&error) != nullptr;
}

// A stream target's input: its first byte chooses the reader's options, the
// next four the sizes the body is cut into, and the rest is the body.
struct StreamInput {
  std::uint8_t choice = 0;
  std::vector<std::string> chunks;
};

inline StreamInput stream_input(std::string_view input) {
  StreamInput out;
  out.choice = take_byte(input);
  const std::string_view sizes = input.substr(0, std::min<std::size_t>(4, input.size()));
  input.remove_prefix(sizes.size());
  out.chunks = chunks(input, sizes);
  return out;
}

// Awaits an invoker's stream processing and prints the output, which walks
// everything the events put in it.
template <class Output>
boost::asio::awaitable<void> print_output(boost::asio::awaitable<Output> output) {
  const Output printed = co_await std::move(output);
  (void)printed.to_json().dump();
}

// Runs `body`; anything but the library's own errors escaping it is a finding.
template <class Body>
void run_expecting_library_errors(Body body) {
  try {
    run(std::move(body));
  } catch (const std::exception& error) {
    if (!is_library_error(error))
      std::abort();
  }
}

}  // namespace morv_fuzz
