// An `LMOutput` as JSON without what differs between two parses of one
// answer: the duration, the ids of citation chunks and the names of
// attachments, which are fresh whenever one is built. For comparing a
// streamed call with the same answer taken whole, or two readings of one
// answer's text.
//
//   EXPECT_EQ(morv_test::comparable_output(streamed), morv_test::comparable_output(whole));
//   EXPECT_EQ(morv_test::comparable_outcome([&] { return read_in_place(body); }),
//             morv_test::comparable_outcome([&] { return read_tree(body); }));
#pragma once

#include <exception>
#include <string>
#include <typeinfo>

#include "morv_core/json.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace morv_test {

inline morv_core::Json comparable_output(const morv_inference::schema::LMOutput& output) {
  morv_core::Json json = output.to_json();
  for (auto& item : json["outputs"]) {
    if (item["type"] == "citation" && item["output"].is_object()) {
      item["output"].erase("id");
    }
    if (item["type"] == "attachment" && item["output"].is_object()) {
      item["output"].erase("filename");
    }
  }
  json.erase("duration");
  return json;
}

// The dump of `read()`'s comparable output, or the type and message of what
// it raised.
template <class Read>
std::string comparable_outcome(Read read) {
  try {
    return comparable_output(read()).dump();
  } catch (const std::exception& error) {
    return std::string("raised ") + typeid(error).name() + ": " + error.what();
  }
}

}  // namespace morv_test
