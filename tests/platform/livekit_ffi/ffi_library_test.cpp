// LiveKit's real client core, without a server: it loads, starts, answers
// requests and finishes async ones through the dispatcher. (The end-to-end
// tests join real rooms.) Skipped when the library is not installed, except
// under CI=true.
#include "platform/livekit/internal/ffi_library.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "morv_core/ascii.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_inference/realtime_session/livekit_realtime_session.hpp"
#include "platform/livekit/room.hpp"
#include "tests/support/realtime_streamers.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace platform::livekit {
namespace {

using boost::asio::awaitable;

bool library_or_skip() {
  if (livekit_library_loads()) {
    return true;
  }
  const std::string why = internal::ffi_library().error;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    ADD_FAILURE() << "CI=true needs LiveKit's client core: " << why;
  }
  return false;
}

// A loopback port nothing listens on.
unsigned short closed_port() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

TEST(LiveKitClientCore, TheConfiguredCopyLoadsAndExportsTheFourFunctions) {
  if (!library_or_skip()) {
    GTEST_SKIP() << internal::ffi_library().error;
  }
  const internal::FfiLibrary& library = internal::ffi_library();
  EXPECT_NE(library.functions.initialize, nullptr);
  EXPECT_NE(library.functions.request, nullptr);
  EXPECT_NE(library.functions.drop_handle, nullptr);
  EXPECT_NE(library.functions.dispose, nullptr);
}

TEST(LiveKitClientCore, APathThatIsNotTheLibraryIsRefusedWithTheReason) {
  const internal::FfiLibrary missing = internal::load_ffi_library("/nonexistent/liblivekit_ffi.so");
  EXPECT_FALSE(missing.loaded());
  EXPECT_NE(missing.error.find("/nonexistent/liblivekit_ffi.so"), std::string::npos);
  // A shared library without the four functions.
  const internal::FfiLibrary other = internal::load_ffi_library("libz.so.1");
  EXPECT_FALSE(other.loaded());
  EXPECT_NE(other.error.find("livekit_ffi_initialize"), std::string::npos) << other.error;
  const internal::FfiLibrary none = internal::load_ffi_library("");
  EXPECT_NE(none.error.find("LIVEKIT_LIB_PATH"), std::string::npos);
}

// LIVEKIT_LIB_PATH alone when set; else beside this program, then the bare
// name for the loader's search (the run path).
TEST(LiveKitClientCore, LivekitLibPathChoosesTheFileElseTheProgramsFolderAndRunPath) {
  {
    morv_test::ScopedEnv env("LIVEKIT_LIB_PATH", "/elsewhere/liblivekit_ffi.so");
    EXPECT_EQ(internal::ffi_library_candidates(),
              std::vector<std::string>{"/elsewhere/liblivekit_ffi.so"});
    const internal::FfiLibrary chosen =
        internal::load_first_ffi_library(internal::ffi_library_candidates());
    EXPECT_NE(chosen.error.find("LIVEKIT_LIB_PATH (/elsewhere/liblivekit_ffi.so: cannot open"),
              std::string::npos)
        << chosen.error;
  }
  morv_test::ScopedEnv unset("LIVEKIT_LIB_PATH", nullptr);
  const std::vector<std::string> candidates = internal::ffi_library_candidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_TRUE(candidates[0].ends_with("/tests/liblivekit_ffi.so")) << candidates[0];
  EXPECT_EQ(candidates[1], "liblivekit_ffi.so");
  // None loads: each is named with the loader's reason, and so is the way out.
  const internal::FfiLibrary none =
      internal::load_first_ffi_library({"/nonexistent/a/liblivekit_ffi.so", "libnot_there.so"});
  EXPECT_FALSE(none.loaded());
  for (const char* part :
       {"/nonexistent/a/liblivekit_ffi.so: cannot open shared object file",
        "libnot_there.so: cannot open shared object file", "run path", "LIVEKIT_LIB_PATH"}) {
    EXPECT_NE(none.error.find(part), std::string::npos) << part << " in " << none.error;
  }
}

TEST(LiveKitClientCore, AServerThatIsNotThereFailsTheJoinWithLiveKitsReason) {
  if (!library_or_skip()) {
    GTEST_SKIP() << internal::ffi_library().error;
  }
  const std::string url = "ws://127.0.0.1:" + std::to_string(closed_port());
  std::unique_ptr<Room> room = make_room();
  morv_test::run([&]() -> awaitable<void> {
    // Leaving before joining does nothing.
    co_await room->disconnect();
    try {
      co_await room->connect(url, morv_core::SecretString("not-a-token"));
      ADD_FAILURE() << "joined a room at " << url;
    } catch (const morv_core::ConnectionError& error) {
      const std::string message = morv_core::ascii_lower(error.what());
      EXPECT_NE(message.find("refused"), std::string::npos) << error.what();
    }
    co_await room->disconnect();
  }());
  // Two rooms of one process, each with its own answer.
  std::unique_ptr<Room> first = make_room();
  std::unique_ptr<Room> second = make_room();
  morv_test::run([&]() -> awaitable<void> {
    int refused = 0;
    for (Room* each : {first.get(), second.get()}) {
      try {
        co_await each->connect(url, morv_core::SecretString("t"));
      } catch (const morv_core::ConnectionError&) {
        ++refused;
      }
    }
    EXPECT_EQ(refused, 2);
  }());
}

TEST(LiveKitClientCore, ASessionJoinsThroughItByDefault) {
  if (!library_or_skip()) {
    GTEST_SKIP() << internal::ffi_library().error;
  }
  using morv_test::realtime::RecordingOutput;
  using morv_test::realtime::ScriptedInput;
  morv_inference::realtime_session::LiveKitRealtimeSession session(
      "ws://127.0.0.1:" + std::to_string(closed_port()), "key", "secret");
  EXPECT_THROW(
      morv_test::run(session.start(
          morv_inference::realtime_session::InputStreamers{
              std::make_shared<ScriptedInput>(std::vector<ScriptedInput::Step>{})},
          morv_inference::realtime_session::OutputStreamers{std::make_shared<RecordingOutput>()})),
      morv_core::ConnectionError);
}

}  // namespace
}  // namespace platform::livekit
