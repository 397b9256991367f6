// An `LMOutput` as JSON without what differs between two parses of one
// answer: the duration and the ids of citation chunks, which are fresh
// whenever a chunk is built. For comparing a streamed call with the same
// answer taken whole.
//
//   EXPECT_EQ(morv_test::comparable_output(streamed), morv_test::comparable_output(whole));
#pragma once

#include "morv_core/json.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace morv_test {

inline morv_core::Json comparable_output(const morv_inference::schema::LMOutput& output) {
  morv_core::Json json = output.to_json();
  for (auto& item : json["outputs"]) {
    if (item["type"] == "citation" && item["output"].is_object()) {
      item["output"].erase("id");
    }
  }
  json.erase("duration");
  return json;
}

}  // namespace morv_test
