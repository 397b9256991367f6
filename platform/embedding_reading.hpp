// What the embedding readers of platform/ share: one simdjson parser per
// thread (so that a thread holds one copy of its largest answer, whichever
// reader read it) and the two errors every reader raises. For the readers
// beside `embedding_reader.cpp`, which defines these; not for providers.
//
//   od::document document;
//   parse(embedding_parser(), body, document);   // JSONDecodeError when not JSON
//   malformed("a vector is empty");              // MalformedEmbeddingError
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

namespace platform::embedding_reading {

struct EmbeddingParser;

// The calling thread's parser; parsing never suspends, so one call's use
// ends before another's begins.
EmbeddingParser& embedding_parser();

// Parses `body` (copied with simdjson's padding) into `document`.
simdjson::ondemand::document& parse(EmbeddingParser& reader, std::string_view body,
                                    simdjson::ondemand::document& document);

// MalformedEmbeddingError "Malformed embedding answer: <what>.".
[[noreturn]] void malformed(const std::string& what);

// morv_core::JSONDecodeError "The answer is not JSON: <simdjson's message>".
[[noreturn]] void not_json(simdjson::error_code error);

}  // namespace platform::embedding_reading
