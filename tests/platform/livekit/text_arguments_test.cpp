// Every string the binding hands LiveKit's client core or writes into a token
// is UTF-8 or refused where it comes in, by name, with nothing sent: the core
// cannot decode a request with another byte and never answers it, and the
// token's JSON cannot hold one.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/realtime_session/livekit_realtime_session.hpp"
#include "platform/livekit/access_token.hpp"
#include "platform/livekit/internal/ffi_client.hpp"
#include "platform/livekit/internal/ffi_room.hpp"
#include "tests/support/run.hpp"

namespace platform::livekit {
namespace {

using morv_core::SecretString;
using morv_inference::realtime_session::LiveKitRealtimeSession;

// Shared by the whole process and never reset by the function that counts, so the test zeroes it
// before each text.
std::atomic<int> g_requests{0};

// Takes the request slot of the client's function table. It leaves the request bytes unread,
// counts the call and answers with handle 0 and an empty response.
std::uint64_t counting_request(const std::uint8_t*, std::size_t, const std::uint8_t** res_ptr,
                               std::size_t* res_len) {
  ++g_requests;
  *res_ptr = nullptr;
  *res_len = 0;
  return 0;
}

bool no_drop(std::uint64_t) {
  return true;
}

constexpr const char* kUrl = "ws://127.0.0.1:7880";

// One row per way in. `name` becomes the test's suffix and must be unique, while `argument` may
// repeat: RoomUrl and SessionUrl both expect "url".
struct TextCase {
  const char* name;
  // As the message names it.
  const char* argument;
  // Hands `text` to the entry, every other argument sound.
  std::function<void(const std::string& text, Room& room)> pass;
};

// One byte that starts no character; a sequence cut short; a surrogate.
const std::vector<std::string> kNotUtf8 = {"room-\xff-1", "caf\xc3", "\xed\xa0\x80x"};

const TextCase kCases[] = {
    {"TokenApiKey", "api_key",
     [](const std::string& text, Room&) { AccessToken(text, SecretString("secret")); }},
    {"TokenIdentity", "identity",
     [](const std::string& text, Room&) {
       // The token is never signed here, so the setter itself has to throw; a check made only in
       // to_jwt would fail this row.
       AccessToken("key", SecretString("secret")).with_identity(text);
     }},
    {"TokenName", "name",
     [](const std::string& text, Room&) {
       AccessToken("key", SecretString("secret")).with_name(text);
     }},
    {"TokenRoom", "grants.room",
     [](const std::string& text, Room&) {
       AccessToken("key", SecretString("secret")).with_grants(VideoGrants{true, text});
     }},
    {"RoomUrl", "url",
     [](const std::string& text, Room& room) {
       // connect is a coroutine, so run has to drive it and let its exception out for the test's
       // catch to see it.
       morv_test::run(room.connect(text, SecretString("token")));
     }},
    {"RoomToken", "token",
     [](const std::string& text, Room& room) {
       morv_test::run(room.connect(kUrl, SecretString(text)));
     }},
    {"TrackName", "track.name",
     [](const std::string& text, Room& room) {
       // The room has not been joined, so the name has to be refused ahead of any error about
       // that. Either create_audio_track or publish_track may be the one that throws.
       morv_test::run(room.local_participant().publish_track(
           LocalAudioTrack::create_audio_track(text, std::make_shared<AudioSource>(16000, 1)),
           TrackPublishOptions{.source = TrackSource::kMicrophone}));
     }},
    {"SessionUrl", "url",
     [](const std::string& text, Room&) { LiveKitRealtimeSession(text, "key", "secret"); }},
    {"SessionApiKey", "api_key",
     [](const std::string& text, Room&) { LiveKitRealtimeSession(kUrl, text, "secret"); }},
    {"SessionRoomName", "room_name",
     [](const std::string& text, Room&) { LiveKitRealtimeSession(kUrl, "key", "secret", text); }},
    {"SessionIdentity", "identity",
     [](const std::string& text, Room&) {
       // start is never called in the session rows, so the constructor has to throw.
       LiveKitRealtimeSession(kUrl, "key", "secret", "room", text);
     }},
};

class TextArguments : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextArguments, TextThatIsNotUtf8IsRefusedByNameBeforeAnythingIsSent) {
  const TextCase& each = GetParam();
  for (const std::string& text : kNotUtf8) {
    SCOPED_TRACE(testing::PrintToString(text));
    g_requests = 0;
    // Declared before the room, so it is destroyed after it. Each text gets a new pair, and
    // nothing carries over from an earlier refusal.
    internal::FfiClient client(internal::FfiClient::Api{&counting_request, &no_drop});
    std::unique_ptr<Room> room = internal::make_ffi_room(client);
    try {
      each.pass(text, *room);
      // Records the failure without leaving the loop, so the remaining texts are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const morv_core::ValueError& error) {
      // The whole message is compared, so it cannot quote the refused text, which in the RoomToken
      // row is a secret.
      EXPECT_EQ(std::string(error.what()),
                "`" + std::string(each.argument) +
                    "` is not valid UTF-8: LiveKit takes only UTF-8 text.");
    }
    // Counts from before the client was built, so setting up the client and room must send nothing
    // either.
    EXPECT_EQ(g_requests, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEntry, TextArguments, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The check refuses bytes, not characters beyond ASCII.
TEST(TextArgumentsBeyondAscii, ATokenCarriesThemAsTheyAre) {
  const SecretString secret("secret");
  const std::string token = AccessToken("clé", secret)
                                .with_identity("Zoë")
                                .with_name("会议 👋")
                                .with_grants(VideoGrants{true, "salle-é"})
                                .to_jwt();
  // Reads the claims back with the secret that signed them: the API key comes out as `iss`, the
  // identity as `sub`, and the room inside `video`.
  const morv_core::Json claims = verify_hs256(token, secret);
  EXPECT_EQ(claims["iss"], "clé");
  EXPECT_EQ(claims["sub"], "Zoë");
  EXPECT_EQ(claims["name"], "会议 👋");
  EXPECT_EQ(claims["video"]["room"], "salle-é");
}

}  // namespace
}  // namespace platform::livekit
