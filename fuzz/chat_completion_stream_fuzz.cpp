// Chat Completions streams from any server reached through a base URL:
// whatever the body holds, the chunk stream ends, at "[DONE]" or at the end of
// a body whose answer finished, or raises one of the library's own errors; and
// however the bytes are cut, and whether each chunk is read anew or into the
// one before, it yields the chunks, and ends the way, that the body in one
// piece gives.
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/padded_chunks.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/openai/chat_completion_chunk.hpp"
#include "tests/support/read_in_place.hpp"

namespace {

struct Outcome {
  std::vector<std::string> chunks;  // each chunk's data
  std::size_t choices = 0;
  bool raised = false;

  bool operator==(const Outcome&) const = default;
};

boost::asio::awaitable<void> drain(platform::openai::ChatCompletionStream& stream,
                                   Outcome& outcome) {
  while (auto chunk = co_await stream.next()) {
    outcome.chunks.emplace_back(chunk->data());
    outcome.choices += chunk->choices.size();
  }
}

// As the invoker reads: each chunk into the storage of the one before.
boost::asio::awaitable<void> drain_in_place(platform::openai::ChatCompletionStream& stream,
                                            Outcome& outcome) {
  co_await morv_test::read_in_place(stream,
                                    [&](const platform::openai::ChatCompletionChunk& chunk) {
                                      outcome.chunks.emplace_back(chunk.data());
                                      outcome.choices += chunk.choices.size();
                                    });
}

// `padded`: each chunk in storage of its own with the padding past it, as a
// connection's reads are, so that chunks are read where they lie.
Outcome read(std::vector<std::string> pieces, bool in_place = false, bool padded = false) {
  platform::openai::ChatCompletionStream stream(
      padded ? morv_fuzz::padded_chunks(std::move(pieces))
             : platform::http::ByteStream::from_chunks(std::move(pieces)));
  Outcome outcome;
  try {
    morv_fuzz::run(in_place ? drain_in_place(stream, outcome) : drain(stream, outcome));
  } catch (const std::exception& error) {
    if (!morv_fuzz::is_library_error(error))
      std::abort();
    outcome.raised = true;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view sizes = input.substr(0, std::min<std::size_t>(4, input.size()));
  input.remove_prefix(sizes.size());

  const Outcome whole = read({std::string(input)});
  if (read(morv_fuzz::chunks(input, sizes)) != whole)
    std::abort();
  if (read(morv_fuzz::chunks(input, sizes), true) != whole)
    std::abort();
  if (read(morv_fuzz::chunks(input, sizes), true, true) != whole)
    std::abort();
  return 0;
}
