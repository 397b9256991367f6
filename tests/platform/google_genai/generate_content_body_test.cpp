// The generate-content body written as text against the tree's compact dump,
// for configurations the invoker tests do not reach.
#include <gtest/gtest.h>

#include "morv_core/json.hpp"
#include "platform/google_genai/models.hpp"
#include "platform/http/request.hpp"

namespace {

using morv_core::Json;

// Two writers of one body are held to the same bytes: the text writer, which appends to a string,
// and the tree, which builds a Json and dumps it compactly.
TEST(GenerateContentBodyText, ConfigurationIsWrittenAsTheTreeDumpsIt) {
  const Json contents = Json::array({{{"role", "user"}, {"parts", {{{"text", "Hi"}}}}}});
  // Null and an empty object stand for no configuration. Other entries hold a null member, names
  // that collide with the body's own "contents" and "generation_config", both schema members at
  // once, and 1e3, whose text form as a floating-point number must match the tree's.
  const std::vector<Json> configs = {
      nullptr,
      Json::object(),
      {{"automatic_function_calling", {{"disable", true}}}, {"http_options", {{"timeout", 1}}}},
      {{"temperature", 0.7}, {"system_instruction", "Be brief."}, {"seed", nullptr}},
      {{"labels", {{"a", "b"}}}, {"contents", 1}, {"generation_config", {{"x", 1}}}},
      {{"response_schema", {{"type", "OBJECT"}}}, {"response_json_schema", {{"type", "string"}}}},
      {{"thinking_config", {{"include_thoughts", true}, {"thinking_level", "high"}}}},
      {{"thinking_config", "low"}, {"tools", Json::array()}, {"cached_content", "c/1"}},
      {{"system_instruction", {{"parts", Json::array()}}}, {"max_output_tokens", 1e3}},
  };
  for (const Json& config : configs) {
    SCOPED_TRACE(config.dump());
    // The text starts as an open object without its closing brace. The append call has to supply
    // the remaining members and the brace, or the comparison with the whole body fails.
    std::string text = R"({"contents":)" + contents.dump();
    ASSERT_TRUE(platform::google_genai::append_generate_content_config(text, config));
    EXPECT_EQ(text, platform::http::compact_json(
                        platform::google_genai::generate_content_body(contents, config)));
  }
}

// Where the tree alone writes the body or raises its error.
TEST(GenerateContentBodyText, ShapesLeftToTheTreeAreRefused) {
  // The first two are no objects. The third pairs both schema members as above, but with the type
  // "object" in place of "OBJECT". The last two hold bytes that are not valid UTF-8: 0xff never
  // occurs in it, and 0xe9 opens a sequence that the string ends before completing.
  const std::vector<Json> configs = {
      Json::array(),
      "text",
      {{"response_schema", {{"type", "object"}}}, {"response_json_schema", {{"type", "string"}}}},
      {{"temperature", 0.2}, {"stop_sequences", {"\xff"}}},
      {{"system_instruction", "caf\xe9"}},
  };
  for (const Json& config : configs) {
    std::string text;
    EXPECT_FALSE(platform::google_genai::append_generate_content_config(text, config))
        << config.dump(-1, ' ', true);
  }
}

}  // namespace
