/*
 * Checks how a request object is put together from fixed members and a caller's configuration. The
 * results are compared as dumped text, which makes the order of the members part of the check.
 */
#include "morv_inference/lm_invoker/internal/merged_request.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"

namespace {

using morv_core::Json;
using morv_inference::lm_invoker::internal::merged_request;

TEST(MergedRequest, FixedMembersComeFirstThenTheConfigurationInItsOrder) {
  const Json messages = Json::array({{{"role", "user"}, {"content", "Hi"}}});
  const Json config = {{"temperature", 0.5}, {"max_tokens", 10}, {"stop", {"x"}}};
  const Json merged =
      merged_request({{"model", "m"}, {"messages", messages}}, config, "messages.create");
  EXPECT_EQ(merged.dump(),
            R"({"model":"m","messages":[{"role":"user","content":"Hi"}],"temperature":0.5,)"
            R"("max_tokens":10,"stop":["x"]})");
  EXPECT_EQ(merged_request({{"model", "m"}}, Json::object(), "create").dump(), R"({"model":"m"})");
  // A null configuration counts as an empty one and adds nothing.
  EXPECT_EQ(merged_request({{"model", "m"}}, Json(), "create").dump(), R"({"model":"m"})");
}

TEST(MergedRequest, AConfigurationKeyAmongTheFixedMembersIsRefused) {
  // Each fixed name is repeated in the configuration in turn. The harmless `temperature` before it
  // shows that a clash is found beyond the first key, and the third argument supplies the function
  // name in the error.
  for (const char* name : {"model", "messages"}) {
    try {
      merged_request({{"model", "m"}, {"messages", Json::array()}},
                     {{"temperature", 1}, {name, "again"}}, "converse");
      FAIL() << name;
    } catch (const morv_core::TypeError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("converse() got multiple values for keyword argument '") + name + "'");
    }
  }
}

}  // namespace
