/*
 * Checks the base class that turns a public `run` call into the subclass's `run_main` and gives
 * each object a logger named after `class_name`. The subclass below supplies both overrides and
 * exposes the protected logger for the tests.
 */
#include "morv_core/component.hpp"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <thread>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/kwargs.hpp"
#include "tests/support/run.hpp"

namespace morv_core {
namespace {

using morv_test::run;
class Greeter : public Component {
 public:
  std::string class_name() const override { return "Greeter"; }
  std::string logger_name() const { return logger().name(); }
  const Logger& logger_ref() const { return logger(); }

 protected:
  boost::asio::awaitable<std::any> run_main(const Kwargs& kwargs) override {
    co_return std::string("hello ") + kwargs.json("name").get<std::string>();
  }
};

class Empty : public Component {};

TEST(Component, RunReachesTheMainOperation) {
  Greeter greeter;
  EXPECT_EQ(std::any_cast<std::string>(run(greeter.run(Kwargs{{"name", "ada"}}))), "hello ada");
  EXPECT_EQ(greeter.logger_name(), "Greeter");
  // With no `run_main` of its own, the inherited one raises once the awaitable is run.
  Empty empty;
  EXPECT_THROW(run(empty.run({})), NotImplementedError);
}

// One logger per object, made once even when threads ask at the same time;
// a copy makes its own.
TEST(Component, LoggerIsCreatedOncePerObject) {
  Greeter greeter;
  std::vector<const Logger*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of a vector sized beforehand, so the slots need no lock;
  // they are read after the joins.
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &greeter.logger_ref(); });
  for (auto& thread : threads)
    thread.join();
  for (const Logger* logger : seen)
    EXPECT_EQ(logger, seen[0]);

  // Copied after the original's logger exists, so a copied logger pointer would show up as an
  // equal address.
  const Greeter copy = greeter;
  EXPECT_NE(&copy.logger_ref(), seen[0]);
  EXPECT_EQ(copy.logger_name(), "Greeter");
}

}  // namespace
}  // namespace morv_core
