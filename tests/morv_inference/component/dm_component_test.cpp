/*
 * Runs a DMComponent subclass through a real invoker against a fake provider server and checks the
 * answer, the span's component name and the error for an empty question set.
 */
#include "morv_inference/component/dm_component.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_inference/dm_invoker/zududore_dm_invoker.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/span_recorder.hpp"

namespace morv_inference::component::dm_test {
namespace {

using morv_core::Json;

// Adds nothing but its name, which the span must show instead of DMComponent.
class Triage : public DMComponent {
 public:
  using DMComponent::DMComponent;
};

TEST(DMComponentTest, AnswersThroughARealInvokerWithItsName) {
  morv_test::ProviderServer server("");
  server.json("POST", "/v1/systemone", "decisions/systemone/noul-documented.response.json");
  morv_test::SpanRecorder spans;
  // The base_url override sends the invoker's requests to the test server.
  auto triage = DMComponent::from_config<Triage>(
      "zududore/jev-latest", Json("zd-test"),
      morv_core::Kwargs{{"model_kwargs", {{"base_url", server.base_url()}}}});
  ASSERT_NE(std::dynamic_pointer_cast<dm_invoker::ZuduDoreDMInvoker>(triage->dm_invoker), nullptr);
  // Supplies its own component name to check that the component's name wins in the span while the
  // caller's Json stays unchanged.
  const Json caller = {{"morv.component.name", "caller"}, {"ward", 3}};
  const DMOutput output = morv_test::run(
      triage->_invoke_dm("The customer asked for a refund.",
                         {{"refund", schema::DMQuestion::noul("Should we approve the refund?")}},
                         std::nullopt, caller));
  EXPECT_EQ(std::get<schema::NoulAnswer>(*output.answer("refund")).noul, 0.8646);
  EXPECT_EQ(spans.component_names(), std::vector<std::string>{"Triage"});
  EXPECT_EQ(caller["morv.component.name"], "caller");
  // An empty question map is rejected with ValueError.
  EXPECT_THROW(morv_test::run(triage->_invoke_dm("s", {})), morv_core::ValueError);
}

}  // namespace
}  // namespace morv_inference::component::dm_test
