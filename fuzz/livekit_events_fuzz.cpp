// LiveKit's events as the binding decodes them: a room joined over a fake
// client core receives subscriptions, unsubscriptions, audio frames, text
// streams, log records and panics, and events of any shape the input spells,
// naming handles from a small set (so they repeat, are unknown, or were
// dropped before), while the session's side opens, reads and leaves streams
// and leaves the room. Whatever comes, every handle an event or an answer
// hands over is dropped, none more often than it was handed over, none that
// never was, and never from inside the core's callback.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "livekit_ffi/ffi.pb.h"
#include "morv_core/secret_string.hpp"
#include "morv_core/task_group.hpp"
#include "platform/livekit/internal/ffi_client.hpp"
#include "platform/livekit/internal/ffi_room.hpp"
#include "platform/livekit/room.hpp"

namespace {

namespace proto = ::livekit::proto;
using boost::asio::awaitable;
using platform::livekit::internal::FfiClient;

constexpr std::uint64_t kRoom = 100;
constexpr std::uint64_t kParticipant = 101;
constexpr std::uint64_t kFirstStream = 500;
constexpr std::uint64_t kFirstResponse = 1'000'000;
constexpr std::uint64_t kHandles = 24;

// Samples a frame points at: the core's buffers outlive its event.
std::vector<std::int16_t> g_samples(4800, 1000);

// The core's side: what it handed over and what it was asked to drop.
struct Core {
  std::map<std::uint64_t, int> handed;
  std::map<std::uint64_t, int> dropped;
  std::set<std::uint64_t> taken_over;  // readers a request consumed
  std::map<std::uint64_t, std::string> responses;
  std::uint64_t next_response = kFirstResponse;
  std::uint64_t next_stream = kFirstStream;
  int in_callback = 0;
  bool dropped_in_callback = false;
  FfiClient* client = nullptr;
};

Core* g_core = nullptr;

// The handles a message carries, found apart from the binding's own walk,
// which this checks.
void count_handles(const google::protobuf::Message& message, std::set<std::uint64_t>& out) {
  if (message.GetDescriptor() == proto::FfiOwnedHandle::descriptor()) {
    const std::uint64_t id = static_cast<const proto::FfiOwnedHandle&>(message).id();
    if (id != 0) {
      out.insert(id);
    }
    return;
  }
  const google::protobuf::Reflection* reflection = message.GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const google::protobuf::FieldDescriptor* field : fields) {
    if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE ||
        field->is_map()) {
      continue;
    }
    const int count = field->is_repeated() ? reflection->FieldSize(message, field) : 1;
    for (int i = 0; i < count; ++i) {
      count_handles(field->is_repeated() ? reflection->GetRepeatedMessage(message, field, i)
                                         : reflection->GetMessage(message, field),
                    out);
    }
  }
}

void hand_over(const google::protobuf::Message& message) {
  std::set<std::uint64_t> ids;
  count_handles(message, ids);
  for (std::uint64_t id : ids) {
    ++g_core->handed[id];
  }
}

// One callback, as a thread of the core makes it.
void feed(const proto::FfiEvent& event) {
  hand_over(event);
  const std::string bytes = event.SerializePartialAsString();
  ++g_core->in_callback;
  g_core->client->on_event(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  --g_core->in_callback;
}

proto::FfiResponse answer(const proto::FfiRequest& request) {
  proto::FfiResponse response;
  switch (request.message_case()) {
    case proto::FfiRequest::kConnect: {
      const std::uint64_t id = request.connect().request_async_id();
      response.mutable_connect()->set_async_id(id);
      proto::FfiEvent joined;
      joined.mutable_connect()->set_async_id(id);
      auto& result = *joined.mutable_connect()->mutable_result();
      result.mutable_room()->mutable_handle()->set_id(kRoom);
      result.mutable_local_participant()->mutable_handle()->set_id(kParticipant);
      result.mutable_local_participant()->mutable_info()->set_identity("me");
      feed(joined);
      break;
    }
    case proto::FfiRequest::kNewAudioStream: {
      proto::FfiOwnedHandle& stream =
          *response.mutable_new_audio_stream()->mutable_stream()->mutable_handle();
      stream.set_id(g_core->next_stream++);
      hand_over(stream);
      break;
    }
    case proto::FfiRequest::kTextReadIncremental:
      g_core->taken_over.insert(request.text_read_incremental().reader_handle());
      break;
    case proto::FfiRequest::kDisconnect: {
      const std::uint64_t id = request.disconnect().request_async_id();
      response.mutable_disconnect()->set_async_id(id);
      proto::FfiEvent left;
      left.mutable_disconnect()->set_async_id(id);
      feed(left);
      break;
    }
    default:
      break;
  }
  return response;
}

std::uint64_t fake_request(const std::uint8_t* data, std::size_t len, const std::uint8_t** res_ptr,
                           std::size_t* res_len) {
  proto::FfiRequest request;
  if (g_core->in_callback > 0 || !request.ParsePartialFromArray(data, static_cast<int>(len))) {
    std::abort();  // the binding called into the core from its callback, or sent garbage
  }
  const std::uint64_t handle = g_core->next_response++;
  std::string& bytes = g_core->responses[handle] = answer(request).SerializePartialAsString();
  *res_ptr = reinterpret_cast<const std::uint8_t*>(bytes.data());
  *res_len = bytes.size();
  return handle;
}

bool fake_drop(std::uint64_t handle) {
  if (g_core->in_callback > 0) {
    g_core->dropped_in_callback = true;
  }
  if (g_core->responses.erase(handle) == 0) {
    ++g_core->dropped[handle];
  }
  return true;
}

std::uint64_t some_handle(FuzzedDataProvider& input) {
  return input.ConsumeIntegralInRange<std::uint64_t>(0, kHandles);
}

std::string some_sid(FuzzedDataProvider& input) {
  return "TR_" + std::to_string(input.ConsumeIntegralInRange(0, 3));
}

std::uint64_t some_stream(FuzzedDataProvider& input) {
  return input.ConsumeBool() ? some_handle(input)
                             : kFirstStream + input.ConsumeIntegralInRange<std::uint64_t>(0, 7);
}

// A frame points at real samples, as the core's do, whatever it claims of
// their count; a frame of no samples may point nowhere.
void point_at_samples(proto::AudioFrameBufferInfo& info, FuzzedDataProvider& input) {
  const int channels = input.ConsumeIntegralInRange(0, 2);
  const bool huge = input.ConsumeIntegralInRange(0, 15) == 0;
  const std::uint32_t per_channel =
      huge ? 0xFFFFFFFFu
           : input.ConsumeIntegralInRange<std::uint32_t>(
                 0, channels == 0 ? 480 : static_cast<std::uint32_t>(g_samples.size()) / channels);
  info.set_num_channels(channels);
  info.set_samples_per_channel(per_channel);
  info.set_sample_rate(48000);
  info.set_data_ptr(per_channel == 0 && input.ConsumeBool()
                        ? 0
                        : reinterpret_cast<std::uintptr_t>(g_samples.data()));
}

proto::FfiEvent room_event() {
  proto::FfiEvent event;
  event.mutable_room_event()->set_room_handle(kRoom);
  return event;
}

proto::FfiEvent next_event(FuzzedDataProvider& input) {
  proto::FfiEvent event = room_event();
  proto::RoomEvent& room = *event.mutable_room_event();
  switch (input.ConsumeIntegralInRange(0, 8)) {
    case 0: {
      proto::TrackSubscribed& subscribed = *room.mutable_track_subscribed();
      subscribed.set_participant_identity("far-" + std::to_string(input.ConsumeIntegral<bool>()));
      subscribed.mutable_track()->mutable_handle()->set_id(some_handle(input));
      subscribed.mutable_track()->mutable_info()->set_sid(some_sid(input));
      subscribed.mutable_track()->mutable_info()->set_kind(input.ConsumeBool() ? proto::KIND_AUDIO
                                                                               : proto::KIND_VIDEO);
      break;
    }
    case 1:
      room.mutable_track_unsubscribed()->set_track_sid(some_sid(input));
      break;
    case 2: {
      event.clear_room_event();
      proto::AudioStreamEvent& stream = *event.mutable_audio_stream_event();
      stream.set_stream_handle(some_stream(input));
      if (input.ConsumeIntegralInRange(0, 5) == 0) {
        stream.mutable_eos();
      } else {
        proto::OwnedAudioFrameBuffer& frame = *stream.mutable_frame_received()->mutable_frame();
        frame.mutable_handle()->set_id(some_handle(input));
        point_at_samples(*frame.mutable_info(), input);
      }
      break;
    }
    case 3: {
      proto::TextStreamOpened& opened = *room.mutable_text_stream_opened();
      opened.set_participant_identity("far");
      opened.mutable_reader()->mutable_handle()->set_id(some_handle(input));
      opened.mutable_reader()->mutable_info()->set_stream_id("S");
      opened.mutable_reader()->mutable_info()->set_topic(input.ConsumeBool() ? "lk.transcription"
                                                                             : "lk.chat");
      break;
    }
    case 4: {
      event.clear_room_event();
      proto::TextStreamReaderEvent& reader = *event.mutable_text_stream_reader_event();
      reader.set_reader_handle(some_handle(input));
      if (input.ConsumeBool()) {
        reader.mutable_chunk_received()->set_content(input.ConsumeRandomLengthString(16));
      } else if (input.ConsumeBool()) {
        reader.mutable_eos()->mutable_error()->set_description(input.ConsumeRandomLengthString(64));
      } else {
        reader.mutable_eos();
      }
      break;
    }
    case 5: {
      event.clear_room_event();
      proto::LogRecord& record = *event.mutable_logs()->add_records();
      record.set_level(proto::LOG_WARN);
      record.set_target(input.ConsumeRandomLengthString(32));
      record.set_message(input.ConsumeRandomLengthString(128));
      break;
    }
    case 6:
      if (input.ConsumeIntegralInRange(0, 3) == 0) {
        event.clear_room_event();
        event.mutable_panic()->set_message(input.ConsumeRandomLengthString(128));
      } else {
        room.mutable_disconnected()->set_reason(proto::ROOM_DELETED);
      }
      break;
    case 7:
      // An event of any shape; frames still point at real samples.
      if (!event.ParsePartialFromString(input.ConsumeRandomLengthString(256))) {
        event = room_event();
      }
      if (event.has_audio_stream_event() && event.audio_stream_event().has_frame_received()) {
        point_at_samples(*event.mutable_audio_stream_event()
                              ->mutable_frame_received()
                              ->mutable_frame()
                              ->mutable_info(),
                         input);
      }
      break;
    default:
      room.mutable_eos();
      break;
  }
  return event;
}

// Reads `stream` for at most `frames` frames, then lets it go.
awaitable<void> read(std::unique_ptr<platform::livekit::AudioStream> stream, int frames) {
  try {
    while (frames-- > 0 && co_await stream->next()) {
    }
  } catch (const std::exception&) {
    // A frame beyond what is read, or the core's panic: the stream's end.
  }
}

awaitable<void> read_text(std::shared_ptr<platform::livekit::TextStreamReader> reader) {
  try {
    while (co_await reader->next_chunk()) {
    }
  } catch (const std::exception&) {
  }
}

// The session's side: joins, then takes each input step in turn. `tracks`
// outlives the room's handlers.
awaitable<void> converse(FuzzedDataProvider& input, platform::livekit::Room& room,
                         boost::asio::io_context& context,
                         std::vector<std::shared_ptr<platform::livekit::RemoteTrack>>& tracks) {
  try {
    co_await room.connect("ws://livekit.test", morv_core::SecretString("token"));
  } catch (const std::exception&) {
    co_return;
  }
  room.on(platform::livekit::Room::kTrackSubscribed,
          [&](std::shared_ptr<platform::livekit::RemoteTrack> track,
              const platform::livekit::TrackPublication&,
              const platform::livekit::RemoteParticipant&) { tracks.push_back(std::move(track)); });
  bool reading_text = false;
  int steps = 0;
  while (input.remaining_bytes() > 0 && ++steps < 200) {
    switch (input.ConsumeIntegralInRange(0, 9)) {
      case 0:
        if (!tracks.empty()) {
          try {
            auto stream = tracks[input.ConsumeIntegralInRange<std::size_t>(0, tracks.size() - 1)]
                              ->open_audio_stream();
            boost::asio::co_spawn(context,
                                  read(std::move(stream), input.ConsumeIntegralInRange(0, 64)),
                                  boost::asio::detached);
          } catch (const std::exception&) {
            // The room was left, or the core failed.
          }
        }
        break;
      case 1:
        if (!tracks.empty()) {
          tracks.erase(tracks.begin());
        }
        break;
      case 2:
        if (!reading_text) {
          reading_text = true;
          room.register_text_stream_handler(
              "lk.transcription",
              [&context](std::shared_ptr<platform::livekit::TextStreamReader> reader, std::string) {
                boost::asio::co_spawn(context, read_text(std::move(reader)), boost::asio::detached);
              });
        }
        break;
      case 3:
        try {
          co_await room.disconnect();
        } catch (const std::exception&) {
        }
        break;
      default:
        feed(next_event(input));
        break;
    }
    // What was posted meanwhile (the room's events) runs before the next step.
    co_await morv_core::yield_now();
  }
  // Ends every stream and reader still waiting.
  proto::FfiEvent panic;
  panic.mutable_panic()->set_message("the end of the input");
  feed(panic);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Core core;
  g_core = &core;
  {
    FfiClient client(FfiClient::Api{&fake_request, &fake_drop});
    core.client = &client;
    {
      std::vector<std::shared_ptr<platform::livekit::RemoteTrack>> tracks;
      boost::asio::io_context context;
      std::unique_ptr<platform::livekit::Room> room =
          platform::livekit::internal::make_ffi_room(client);
      boost::asio::co_spawn(context, converse(input, *room, context, tracks),
                            boost::asio::detached);
      context.run();
    }
    client.drain_deferred_drops();
  }
  for (const auto& [handle, count] : core.dropped) {
    const auto handed = core.handed.find(handle);
    if (handed == core.handed.end() || count > handed->second) {
      std::abort();  // dropped a handle it was not given, or more often than given
    }
  }
  for (const auto& [handle, count] : core.handed) {
    if (core.dropped.count(handle) == 0 && core.taken_over.count(handle) == 0) {
      std::abort();  // kept a handle past everything
    }
  }
  if (core.dropped_in_callback || !core.responses.empty()) {
    std::abort();
  }
  g_core = nullptr;
  return 0;
}
