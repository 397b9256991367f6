// The Pipecat frames as they travel: the generated types against the known
// bytes of the protocol, the frame built for input audio and the plain values
// read from the agent's frames.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "morv_core/json.hpp"
#include "platform/pipecat/frame_exchange.hpp"
#include "platform/pipecat/frames.pb.h"
#include "tests/support/fixtures.hpp"
#include "tests/support/pcm_samples.hpp"

namespace platform::pipecat {
namespace {

// Reads one JSON object per line and skips blank ones, such as a trailing empty line. The tests
// address the frames by position, so the order of the fixture's lines matters.
std::vector<morv_core::Json> recorded_frames() {
  std::istringstream lines(morv_test::read_fixture("realtime/pipecat/frames.jsonl"));
  std::vector<morv_core::Json> frames;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      frames.push_back(morv_core::Json::parse(line));
    }
  }
  return frames;
}

TEST(PipecatFrames, AudioOfThreeThousandTwoHundredBytesIsTheWorkedExample) {
  const std::string pcm(3200, '\x5a');
  const std::string wire = encode_audio_frame(pcm, 16000, 1);

  ASSERT_EQ(wire.size(), 3211u);
  // 0x12 opens field 2 as length-delimited, and 88 19 is the varint 8 + 25 * 128 = 3208, the size
  // of the audio message. 0x1a opens its field 3, whose length 80 19 is 25 * 128 = 3200. The whole
  // is 3 + 3208 = 3211 bytes.
  EXPECT_EQ(wire.substr(0, 6), std::string("\x12\x88\x19\x1a\x80\x19", 6));
  EXPECT_EQ(wire.substr(6, 3200), pcm);
  // 0x20 is field 4 with the varint 80 7d, 125 * 128 = 16000; 0x28 is field 5 with one channel.
  EXPECT_EQ(wire.substr(3206), std::string("\x20\x80\x7d\x28\x01", 5));

  ::pipecat::Frame decoded;
  ASSERT_TRUE(decoded.ParseFromString(wire));
  ASSERT_EQ(decoded.frame_case(), ::pipecat::Frame::kAudio);
  EXPECT_EQ(decoded.audio().audio(), pcm);
  EXPECT_EQ(decoded.audio().sample_rate(), 16000u);
  EXPECT_EQ(decoded.audio().num_channels(), 1u);
  EXPECT_FALSE(decoded.audio().has_pts());
  EXPECT_EQ(decoded.SerializeAsString(), wire);
}

TEST(PipecatFrames, FourBytesOfInputAudioAreThirteenBytesOnTheWire) {
  // The inner length 0x0b is 11: 2 + 4 bytes of audio, 3 of sample rate and 2 of channels. Short
  // lengths take one byte, so the header shrinks from six bytes to four.
  EXPECT_EQ(encode_audio_frame(std::string("\x01\x02\x03\x04", 4), 16000, 1),
            std::string("\x12\x0b\x1a\x04\x01\x02\x03\x04\x20\x80\x7d\x28\x01", 13));
}

TEST(PipecatFrames, RecordedFramesDecodeAndEncodeToTheSameBytes) {
  const auto frames = recorded_frames();
  // Fatal, because the checks after the loop index the list directly.
  ASSERT_EQ(frames.size(), 7u);
  for (const morv_core::Json& line : frames) {
    SCOPED_TRACE(line["case"].get<std::string>());
    const std::string wire = morv_test::bytes_from_hex(line["hex"].get<std::string>());
    // Tests the fixture against itself first, so a damaged hex string is not mistaken for a
    // decoding error.
    ASSERT_EQ(wire.size(), line["length"].get<std::size_t>());
    ::pipecat::Frame frame;
    ASSERT_TRUE(frame.ParseFromString(wire));
    EXPECT_NE(frame.frame_case(), ::pipecat::Frame::FRAME_NOT_SET);
    EXPECT_EQ(frame.SerializeAsString(), wire);
  }

  ::pipecat::Frame text;
  ASSERT_TRUE(text.ParseFromString(morv_test::bytes_from_hex(frames[0]["hex"].get<std::string>())));
  EXPECT_EQ(text.text().text(), "Hello from the agent.");
  ::pipecat::Frame transcription;
  ASSERT_TRUE(transcription.ParseFromString(
      morv_test::bytes_from_hex(frames[3]["hex"].get<std::string>())));
  EXPECT_EQ(transcription.transcription().text(), "What's the weather?");
  EXPECT_EQ(transcription.transcription().user_id(), "user-1");
  ::pipecat::Frame audio;
  ASSERT_TRUE(
      audio.ParseFromString(morv_test::bytes_from_hex(frames[2]["hex"].get<std::string>())));
  EXPECT_EQ(audio.audio().sample_rate(), 24000u);
  EXPECT_EQ(audio.audio().audio().size(), 16u);
  // The session's own frame for the client line's samples is that line.
  EXPECT_EQ(encode_audio_frame(audio.audio().audio(), 16000, 1),
            morv_test::bytes_from_hex(frames[1]["hex"].get<std::string>()));
}

TEST(PipecatFrames, RecordedFramesAreReadAsPlainValues) {
  const auto frames = recorded_frames();
  ASSERT_EQ(frames.size(), 7u);
  // ASSERT macros need a function that returns void, so this one uses EXPECT and falls back to a
  // default frame, which keeps a failed decode from dereferencing an empty optional.
  auto decoded = [&](std::size_t line) {
    std::optional<AgentFrame> frame =
        decode_frame(morv_test::bytes_from_hex(frames[line]["hex"].get<std::string>()));
    EXPECT_TRUE(frame.has_value()) << line;
    return frame.value_or(AgentFrame{});
  };
  const AgentFrame text = decoded(0);
  EXPECT_EQ(text.frame_case, AgentFrame::Case::kText);
  EXPECT_EQ(text.text, "Hello from the agent.");
  const AgentFrame audio = decoded(2);
  EXPECT_EQ(audio.frame_case, AgentFrame::Case::kAudio);
  EXPECT_EQ(audio.audio.sample_rate, 24000u);
  EXPECT_EQ(audio.audio.audio.size(), 16u);
  const AgentFrame transcription = decoded(3);
  EXPECT_EQ(transcription.frame_case, AgentFrame::Case::kTranscription);
  EXPECT_EQ(transcription.text, "What's the weather?");

  ::pipecat::Frame message;
  message.mutable_message()->set_data(R"({"label": "rtvi-ai"})");
  const std::optional<AgentFrame> read_message = decode_frame(message.SerializeAsString());
  ASSERT_TRUE(read_message);
  EXPECT_EQ(read_message->frame_case, AgentFrame::Case::kMessage);
  EXPECT_EQ(read_message->text, R"({"label": "rtvi-ai"})");
  ::pipecat::Frame interruption;
  // Touching the submessage is enough to select it in the oneof, even with no field set.
  interruption.mutable_interruption();
  EXPECT_EQ(decode_frame(interruption.SerializeAsString())->frame_case,
            AgentFrame::Case::kInterruption);
  // Empty input is a valid protobuf message with nothing set, so it yields a frame of kind kNone.
  // The byte 0x17 asks for wire type 7, which does not exist, and yields no frame at all.
  EXPECT_EQ(decode_frame("")->frame_case, AgentFrame::Case::kNone);
  EXPECT_EQ(decode_frame(std::string("\x17", 1)), std::nullopt);
}

TEST(PipecatFrames, DefaultsAndPresence) {
  ::pipecat::Frame empty;
  EXPECT_EQ(empty.SerializeAsString(), "");
  ::pipecat::Frame parsed_empty;
  ASSERT_TRUE(parsed_empty.ParseFromString(""));
  EXPECT_EQ(parsed_empty.frame_case(), ::pipecat::Frame::FRAME_NOT_SET);

  ::pipecat::Frame silent;
  silent.mutable_audio();
  // The explicit length keeps the zero byte, at which a plain literal would end. A selected but
  // empty message is still written, as tag and length 0.
  EXPECT_EQ(silent.SerializeAsString(), std::string("\x12\x00", 2));
  ::pipecat::Frame silent_back;
  ASSERT_TRUE(silent_back.ParseFromString(std::string("\x12\x00", 2)));
  EXPECT_EQ(silent_back.frame_case(), ::pipecat::Frame::kAudio);

  ::pipecat::Frame blank_text;
  blank_text.mutable_text()->set_text("");
  EXPECT_EQ(blank_text.SerializeAsString(), std::string("\x0a\x00", 2));

  ::pipecat::Frame stamped;
  stamped.mutable_audio()->set_pts(0);
  // 0x30 is field 6. It tracks presence, so a pts of 0 is written and survives the round trip,
  // unlike a zero in a field without presence.
  EXPECT_EQ(stamped.SerializeAsString(), std::string("\x12\x02\x30\x00", 4));
  ::pipecat::Frame stamped_back;
  ASSERT_TRUE(stamped_back.ParseFromString(stamped.SerializeAsString()));
  EXPECT_TRUE(stamped_back.audio().has_pts());
}

TEST(PipecatFrames, UnknownFieldsPassAndCutFramesFail) {
  ::pipecat::Frame future;
  // Field 9 (length-delimited, two bytes) beside a text frame.
  ASSERT_TRUE(future.ParseFromString(std::string("\x4a\x02hi\x0a\x02\x1a\x00", 8)));
  EXPECT_EQ(future.frame_case(), ::pipecat::Frame::kText);

  const std::string whole = encode_audio_frame("abcd", 16000, 1);
  // The cuts fall after the outer tag, after its length, one byte into the samples, and after the
  // sample rate's tag. Each leaves fewer than the 11 bytes the outer length promises.
  for (std::size_t cut : {1u, 2u, 5u, 9u}) {
    ::pipecat::Frame truncated;
    EXPECT_FALSE(truncated.ParseFromString(whole.substr(0, cut))) << cut;
  }
  ::pipecat::Frame wrong_type;
  EXPECT_FALSE(wrong_type.ParseFromString(std::string("\x17", 1)));
}

}  // namespace
}  // namespace platform::pipecat
