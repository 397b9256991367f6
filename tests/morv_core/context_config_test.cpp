/*
 * Pins how a config's template and metadata keys turn a JSON object into optional text, and which
 * inputs raise an error instead.
 */
#include "morv_core/context_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"

namespace morv_core {
namespace {

TEST(ContextConfig, RendersSelectedFields) {
  const ContextConfig config;
  EXPECT_FALSE(config.render(Json::object()));
  EXPECT_EQ(*config.render(Json{{"filename", "a.png"}}), R"({"filename": "a.png"})");

  // The `{url}` inside the filename survives while the template's own `{url}`, having no value,
  // becomes empty: inserted text is not expanded again. `{other}` stays as written, and the absent
  // key `zz` is skipped.
  ContextConfig custom("Name: {filename} ({mime_type}) {url} {other} {metadata_json}",
                       std::vector<std::string>{"b", "zz"});
  EXPECT_EQ(*custom.render(Json{{"filename", "{url}é"}, {"metadata", {{"a", 1}, {"b", 2}}}}),
            "Name: {url}é ()  {other} {\"b\": 2}");

  // An empty template still yields a string, not nullopt.
  ContextConfig empty("", std::nullopt);
  EXPECT_EQ(*empty.render(Json{{"filename", "x"}}), "");
  EXPECT_THROW(config.render(Json{{"metadata", {{"raw", Json::binary({1})}}}}), TypeError);
  EXPECT_EQ(ContextConfig::from_json(Json{{"metadata_keys", {"k"}}}).metadata_keys,
            std::vector<std::string>{"k"});
  EXPECT_THROW(ContextConfig::from_json(Json{{"template", 3}}), ValueError);
}

}  // namespace
}  // namespace morv_core
