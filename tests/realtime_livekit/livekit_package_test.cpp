// The optional package "livekit" is there exactly when LiveKit's client core
// loads, whoever asks first. The loader keeps its answer for the process, so
// each question is asked in a process of its own (a death test re-executing
// this program), before anything else in it touches LiveKit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_inference/realtime_session/livekit_realtime_session.hpp"
#include "platform/livekit/room.hpp"
#include "tests/support/fake_livekit_room.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::realtime_session {
namespace {

// Built in, so no CMake option is named: the loader's reason follows.
constexpr const char* kMissingMessage =
    "The optional package 'livekit' is built in but not usable here";

std::string import_error_of(const std::function<void()>& ask) {
  try {
    ask();
    return "yes";
  } catch (const morv_core::ImportError& error) {
    return error.what();
  }
}

// A first question and what it answers without the package.
struct Question {
  const char* name;
  std::function<std::string()> ask;  // "yes", "no", or the ImportError's message
  std::string when_missing;
};

std::vector<Question> first_questions() {
  return {
      {"is_optional_package_available",
       [] { return morv_core::is_optional_package_available("livekit") ? "yes" : "no"; }, "no"},
      {"a module of the package",
       [] { return morv_core::is_optional_package_available("livekit.rtc") ? "yes" : "no"; }, "no"},
      {"check_optional_packages",
       [] {
         return import_error_of([] {
           morv_core::check_optional_packages({"livekit", "soxr"}, {"livekit"});
         });
       },
       kMissingMessage},
      // A room of the caller's own does not make the package appear.
      {"a session with a room factory of its own",
       [] {
         return import_error_of([] {
           LiveKitRealtimeSession(
               "ws://127.0.0.1:9", "key", "secret", std::nullopt, std::nullopt, std::nullopt,
               morv_test::fake_livekit_rooms(std::make_shared<morv_test::FakeRoomLog>(), {}));
         });
       },
       kMissingMessage},
  };
}

// Asks `question` first in this process, then the loader; exits 0 when the
// answer is the loader's (and the loader's is "missing" when it must be).
[[noreturn]] void answer_in_child(const Question& question, bool core_must_be_missing) {
  const std::string answer = question.ask();
  const bool loads = platform::livekit::livekit_library_loads();
  const std::string expected = loads ? "yes" : question.when_missing;
  std::cerr << "answered: " << answer << "\nthe loader says: " << (loads ? "loads" : "missing")
            << '\n';
  std::exit(answer.starts_with(expected) && !(core_must_be_missing && loads) ? 0 : 1);
}

TEST(LiveKitPackage, TheFirstQuestionGetsTheLoadersAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Environment {
    const char* livekit_lib_path;
    bool core_must_be_missing;
  };
  // Unset: the copy this build found, there wherever the wheel is installed.
  for (const Environment& environment :
       {Environment{"/nonexistent/liblivekit_ffi.so", true}, Environment{nullptr, false}}) {
    morv_test::ScopedEnv path("LIVEKIT_LIB_PATH", environment.livekit_lib_path);
    for (const Question& question : first_questions()) {
      SCOPED_TRACE(std::string(question.name) + " with LIVEKIT_LIB_PATH " +
                   (environment.livekit_lib_path ? environment.livekit_lib_path : "unset"));
      EXPECT_EXIT(answer_in_child(question, environment.core_must_be_missing),
                  testing::ExitedWithCode(0), "");
    }
  }
}

bool absent_at_run_time() {
  return false;
}
bool present_at_run_time() {
  return true;
}

// Here, not with the other probe tests: the built-in probe loads LiveKit's
// real core, which the sanitizer runs keep out of morv_core's tests.
TEST(LiveKitPackage, ASetProbeReplacesTheBuiltInOneUntilItIsRemoved) {
  const bool built_in = morv_core::is_optional_package_available("livekit");
  EXPECT_EQ(built_in, platform::livekit::livekit_library_loads());
  morv_core::set_optional_package_probe("livekit",
                                        built_in ? &absent_at_run_time : &present_at_run_time);
  EXPECT_EQ(morv_core::is_optional_package_available("livekit"), !built_in);
  morv_core::set_optional_package_probe("livekit", nullptr);
  EXPECT_EQ(morv_core::is_optional_package_available("livekit"), built_in);
}

}  // namespace
}  // namespace morv_inference::realtime_session
