/*
 * Checks what EMComponent passes to its invoker, how it builds subclasses from a config and how it
 * scores vectors. A recording invoker stands in for a real one: it logs the arguments of each call
 * and answers with fixed vectors, so the tests can compare both directions.
 */
#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_inference/component/em_component.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::component {
namespace {

using morv_core::Json;

// Records what the component handed over and answers with fixed values.
class RecordingEMInvoker : public BaseEMInvoker {
 public:
  boost::asio::awaitable<EMResult> invoke(EMInput content, std::optional<Json> hyperparameters,
                                          std::optional<Json> trace_attributes) override {
    contents.push_back(content);
    // The parameter hides the member of the same name, so this-> is needed to reach the vector.
    this->hyperparameters.push_back(hyperparameters);
    // Missing attributes are stored as a null Json, which keeps the three vectors aligned by call
    // index.
    traces.push_back(trace_attributes.value_or(Json()));
    // A list gets one vector per item, so an empty list yields an empty list; a single content
    // gets one bare vector.
    if (auto* list = std::get_if<std::vector<schema::EMContent>>(&content)) {
      co_return std::vector<schema::Vector>(list->size(), schema::Vector{1.0, 0.0});
    }
    co_return schema::Vector{1.0, 0.0};
  }
  std::vector<EMInput> contents;
  std::vector<std::optional<Json>> hyperparameters;
  std::vector<Json> traces;
};

class Ranker : public EMComponent {
 public:
  Ranker(std::shared_ptr<BaseEMInvoker> invoker, int top)
      : EMComponent(std::move(invoker)), top(top) {}
  int top;
};

TEST(EMComponentTest, PassesContentAndTraceDataThrough) {
  auto invoker = std::make_shared<RecordingEMInvoker>();
  EMComponent component(invoker);
  auto one = morv_test::run(component._invoke_em(schema::EMContent(std::string("a"))));
  EXPECT_EQ(std::get<schema::Vector>(one), (schema::Vector{1.0, 0.0}));
  Json caller = {{"morv.component.name", "caller"}, {"team", "x"}};
  auto many = morv_test::run(component._invoke_em(std::vector<schema::EMContent>{std::string("a")},
                                                  Json::object(), caller));
  EXPECT_EQ(std::get<std::vector<schema::Vector>>(many).size(), 1u);
  EXPECT_EQ(invoker->traces[0], (Json{{"morv.component.name", "EMComponent"}}));
  // The component's own name replaces the caller's, while other keys such as team are kept.
  EXPECT_EQ(invoker->traces[1], (Json{{"morv.component.name", "EMComponent"}, {"team", "x"}}));
  EXPECT_EQ(caller["morv.component.name"], "caller");
  // Omitted hyperparameters arrive as nullopt, distinct from the empty object passed in the second
  // call.
  EXPECT_FALSE(invoker->hyperparameters[0].has_value());
  EXPECT_EQ(invoker->hyperparameters[1], Json::object());
  auto empty = morv_test::run(component._invoke_em(std::vector<schema::EMContent>{}));
  EXPECT_TRUE(std::get<std::vector<schema::Vector>>(empty).empty());
}

TEST(EMComponentTest, FromConfigBuildsTheClassItIsCalledOn) {
  auto invoker = std::make_shared<RecordingEMInvoker>();
  std::string seen_model;
  // Captures by reference, so it must not outlive this test's locals.
  EMInvokerBuilder builder = [&](const request_processor::ModelIdInput& model_id, const Json&,
                                 const morv_core::Kwargs&) {
    seen_model = std::get<std::string>(model_id);
    return invoker;
  };
  // The trailing 5 is forwarded to Ranker's constructor after the invoker and becomes top.
  auto ranker = EMComponent::from_config<Ranker>(builder, "openai/embed", nullptr, {}, 5);
  EXPECT_EQ(ranker->top, 5);
  EXPECT_EQ(ranker->em_invoker, invoker);
  EXPECT_EQ(seen_model, "openai/embed");
  morv_test::run(ranker->_invoke_em(schema::EMContent(std::string("a"))));
  EXPECT_EQ(invoker->traces[0]["morv.component.name"], "Ranker");
}

TEST(EMComponentTest, CalculatesCosineSimilarities) {
  EMComponent component(std::make_shared<RecordingEMInvoker>());
  EXPECT_TRUE(component._calculate_similarities({0.0, 0.0}, {}).empty());
  // The query has squared length 5, as do the candidates. The dot products are 5, -2 + 2 = 0 and
  // -5, which gives 1, 0 and -1.
  auto scores =
      component._calculate_similarities({1.0, 2.0}, {{1.0, 2.0}, {-2.0, 1.0}, {-1.0, -2.0}});
  ASSERT_EQ(scores.size(), 3u);
  // Square roots of 5 are not exact in floating point, hence the tolerance.
  EXPECT_NEAR(scores[0], 1.0, 1e-12);
  EXPECT_NEAR(scores[1], 0.0, 1e-12);
  EXPECT_NEAR(scores[2], -1.0, 1e-12);
}

}  // namespace
}  // namespace morv_inference::component
