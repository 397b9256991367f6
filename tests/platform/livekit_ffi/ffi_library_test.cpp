// LiveKit's real client core, without a server: where a program finds it, and
// that it loads, starts, answers requests and finishes async ones through the
// dispatcher. (The end-to-end tests join real rooms.) Skipped when the
// library is not installed, except under CI=true.
#include "platform/livekit/internal/ffi_library.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "morv_core/ascii.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_inference/realtime_session/livekit_realtime_session.hpp"
#include "platform/livekit/room.hpp"
#include "tests/support/pieces_required.hpp"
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
  if (morv_test::pieces_required()) {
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

// What a shell command prints on stdout (its stderr goes to the test's).
std::string output_of(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "could not run " << command;
    return output;
  }
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, got);
  }
  pclose(pipe);
  return output;
}

// A program started by its bare name through PATH, from another directory,
// looks beside its own file: it loads the core it ships with, or else the one
// on its run path, and never opens a liblivekit_ffi.so of the current
// directory, not even one beside a file named like the program (where
// argv[0] would lead).
TEST(LiveKitClientCore, AProgramStartedThroughPathLooksBesideItselfNeverInTheCurrentDirectory) {
  if (!library_or_skip()) {
    GTEST_SKIP() << internal::ffi_library().error;
  }
  namespace fs = std::filesystem;
  const std::string program_name = fs::path(MORV_CORE_LOOKUP).filename();
  struct Case {
    const char* what;
    bool core_beside_program;
    bool decoy_here;
  };
  for (const Case& each : {Case{"the core beside it", true, false},
                           Case{"the core beside it, a decoy here", true, true},
                           Case{"no core beside it, a decoy here", false, true}}) {
    SCOPED_TRACE(each.what);
    std::string root_name = (fs::temp_directory_path() / "livekit_lookup_XXXXXX").string();
    ASSERT_NE(mkdtemp(root_name.data()), nullptr);
    const fs::path root(root_name);
    const fs::path bin = root / "bin";
    const fs::path here = root / "here";
    fs::create_directories(bin);
    fs::create_directories(here);
    fs::copy_file(MORV_CORE_LOOKUP, bin / program_name);
    if (each.core_beside_program) {
      fs::create_symlink(MORV_LIVEKIT_CORE, bin / "liblivekit_ffi.so");
    }
    if (each.decoy_here) {
      fs::copy_file(MORV_DECOY_CORE, here / "liblivekit_ffi.so");
      fs::copy_file(MORV_CORE_LOOKUP, here / program_name);
    }
    const std::string output =
        output_of("cd '" + here.string() + "' && exec env -u LIVEKIT_LIB_PATH PATH='" +
                  bin.string() + "' " + program_name);
    if (each.core_beside_program) {
      EXPECT_EQ(output, (bin / "liblivekit_ffi.so").string() + "\n");
    }
    // Else the run path's copy, where the loader searches it for a bare name
    // (a sanitizer's runtime searches its own run path instead, and the
    // program says why none loaded).
    EXPECT_NE(output, "");
    EXPECT_EQ(output.find("decoy"), std::string::npos) << output;
    EXPECT_EQ(output.find(here.string()), std::string::npos) << output;
    fs::remove_all(root);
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
