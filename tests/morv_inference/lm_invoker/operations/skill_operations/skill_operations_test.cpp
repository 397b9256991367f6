// The base skill and version namespaces, which support nothing, and what a
// provider form inherits from them.
#include "morv_inference/lm_invoker/operations/skill_operations.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "morv_inference/exceptions/exceptions.hpp"
#include "tests/morv_inference/lm_invoker/anthropic/anthropic_support.hpp"
#include "tests/support/echo_invoker.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_inference::exceptions::OperationUnsupportedError;
using morv_inference::lm_invoker::operations::AnthropicSkillOperations;
using morv_inference::lm_invoker::operations::AnthropicVersionOperations;
using morv_inference::lm_invoker::operations::SkillOperations;
using morv_inference::lm_invoker::operations::SupportedMethods;
using morv_inference::lm_invoker::operations::VersionOperations;
using morv_inference::schema::attachment::Attachment;

// The message of the OperationUnsupportedError that `call` raises.
std::string unsupported_message(const std::function<void()>& call) {
  try {
    call();
  } catch (const OperationUnsupportedError& error) {
    // The error names the invoker's class, not the namespace's, so one helper serves both the
    // skill and the version cases. An error of another type is not caught and fails the test.
    EXPECT_EQ(error.class_name(), "EchoInvoker");
    return error.message();
  }
  // Returned instead of failing here, so a call that raises nothing shows up in the caller's
  // comparison next to the message it wanted.
  return "no OperationUnsupportedError";
}

class BaseSkillOperationsTest : public ::testing::Test {
 protected:
  std::shared_ptr<morv_test::EchoInvoker> invoker = morv_test::EchoInvoker::create("openai/m");
  // The bytes need not form a real archive, since each operation given this file is expected to
  // refuse.
  Attachment file{"zip bytes", "s.zip", "application/zip", "zip"};
  Json kwargs = Json::object();
};

TEST_F(BaseSkillOperationsTest, EveryOperationIsUnsupportedNamingTheInvoker) {
  SkillOperations& skills = invoker->skill();
  EXPECT_TRUE(skills.supported_methods().empty());
  // Compares addresses: asking again must give the same namespace object, not a fresh one.
  EXPECT_EQ(&skills, &invoker->skill());
  const std::string prefix = "[EchoInvoker] 'EchoInvoker' does not support ";
  std::optional<std::string> name;
  // Each call is wrapped in a function so that it runs inside the helper's try block. `version()`
  // is an accessor that refuses at once, so it needs no `run` and its message has no parentheses.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { morv_test::run(skills.create(file, name, kwargs)); }, "`skill.create()`."},
      {[&] { morv_test::run(skills.list()); }, "`skill.list()`."},
      // The deprecated alias runs `list`, so it fails as `list` does.
      {[&] { morv_test::run(skills.list_skill()); }, "`skill.list()`."},
      {[&] { morv_test::run(skills.retrieve("s")); }, "`skill.retrieve()`."},
      {[&] { morv_test::run(skills.delete_("s")); }, "`skill.delete()`."},
      // These two do not reach the version namespace.
      {[&] { morv_test::run(skills.update("s", file, kwargs)); }, "`skill.update()`."},
      {[&] { morv_test::run(skills.list_versions("s")); }, "`skill.list_versions()`."},
      {[&] { skills.version(); }, "`skill.version`."},
      {[&] { skills.version(); }, "`skill.version`."},
  };
  for (const auto& [call, tail] : cases) {
    EXPECT_EQ(unsupported_message(call), prefix + tail);
  }
}

TEST_F(BaseSkillOperationsTest, VersionBaseDiffersOnlyInTheOperationName) {
  // Built directly on the invoker, because `skills.version()` refuses here and so cannot hand one
  // out.
  VersionOperations versions(*invoker);
  EXPECT_TRUE(versions.supported_methods().empty());
  // Stops inside the backquoted name; a case adds the rest, so "list()`." completes
  // `skill.version.list()`.
  const std::string prefix = "[EchoInvoker] 'EchoInvoker' does not support `skill.version.";
  EXPECT_EQ(unsupported_message([&] { morv_test::run(versions.list("s")); }), prefix + "list()`.");
  EXPECT_EQ(unsupported_message([&] { morv_test::run(versions.create("s", file, kwargs)); }),
            prefix + "create()`.");
  EXPECT_EQ(unsupported_message([&] { morv_test::run(versions.retrieve("s", "1")); }),
            prefix + "retrieve()`.");
  EXPECT_EQ(unsupported_message([&] { morv_test::run(versions.delete_("s", "1")); }),
            prefix + "delete()`.");
  // The failure is reported when awaited, not when the call is made.
  auto pending = versions.list("s");
  // The call that made `pending` stands outside the helper's try block, so an error raised there
  // would have ended the test. The awaitable is moved because it can be awaited only once.
  EXPECT_EQ(unsupported_message([&] { morv_test::run(std::move(pending)); }), prefix + "list()`.");
}

// A provider form that leaves `retrieve` to the base.
class ListOnlyVersions : public VersionOperations {
 public:
  using VersionOperations::VersionOperations;
  // Becomes the bracketed class of a wrapped failure, while an unsupported operation still names
  // the invoker.
  std::string class_name() const override { return "ListOnlyVersions"; }
  boost::asio::awaitable<std::vector<morv_inference::schema::Skill>> list(
      std::string skill_id) override {
    // Calling a coroutine only creates it, so nothing is raised on this line. The error appears
    // when `guard_operation` awaits `work`, which is where it can be wrapped.
    auto work = failing_list(std::move(skill_id));
    co_return co_await morv_inference::lm_invoker::operations::guard_operation<
        morv_inference::exceptions::SkillOperationError>(class_name(), "skill.version.list",
                                                         std::move(work));
  }

 private:
  boost::asio::awaitable<std::vector<morv_inference::schema::Skill>> failing_list(std::string) {
    throw morv_core::RuntimeError("service down");
    // Never reached, but it makes the function a coroutine. Without it the throw would happen at
    // the plain call in `list`, before `guard_operation` is entered.
    co_return std::vector<morv_inference::schema::Skill>{};
  }
};

TEST_F(BaseSkillOperationsTest, AProviderFormWrapsOnlyWhatItDefines) {
  ListOnlyVersions versions(*invoker);
  // `retrieve` is inherited, so its refusal arrives unwrapped and without the name
  // ListOnlyVersions.
  EXPECT_EQ(unsupported_message([&] { morv_test::run(versions.retrieve("s", "1")); }),
            "[EchoInvoker] 'EchoInvoker' does not support `skill.version.retrieve()`.");
  try {
    morv_test::run(versions.list("s"));
    FAIL() << "no error";
  } catch (const morv_inference::exceptions::SkillOperationError& error) {
    EXPECT_EQ(error.message(),
              "[ListOnlyVersions] Failed to execute `skill.version.list()`: service down");
  }
}

TEST(AnthropicSkillOperations, TheInvokerHandsOutTheAnthropicFormsOnce) {
  morv_test::ProviderServer server("");
  auto invoker = anthropic_test::invoker_for(server);
  // A pointer cast gives null when the base form is handed out, which the assertion below turns
  // into a clear failure before `skills` is used.
  auto* skills = dynamic_cast<AnthropicSkillOperations*>(&invoker->skill());
  ASSERT_NE(skills, nullptr);
  // The deprecated alias `list_skill` is listed beside `list`, while the `version` accessor has no
  // entry.
  EXPECT_EQ(skills->supported_methods(),
            (SupportedMethods{"create", "list", "list_skill", "retrieve", "delete", "update",
                              "list_versions"}));
  auto* versions = dynamic_cast<AnthropicVersionOperations*>(&skills->version());
  ASSERT_NE(versions, nullptr);
  EXPECT_EQ(versions, &invoker->skill().version());
}

}  // namespace
