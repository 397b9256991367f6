/*
 * Runs the TwelveLabs embedding invoker, and once its client directly, against fake servers that
 * give recorded or computed answers. Single inputs travel as multipart forms, mixed tuples as one
 * JSON request, and videos as tasks that are created, polled for their status and then fetched.
 * Each test registers its replies first, points the invoker at the server, and afterwards reads
 * the recorded requests to see what was sent or that nothing was. A vector fuser in the options
 * decides whether video is accepted and whether a tuple is split.
 */
#include "morv_inference/em_invoker/twelvelabs_em_invoker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <fstream>
#include <functional>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "platform/twelvelabs/client.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/multipart_parser.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::em_invoker {
namespace twelvelabs_test {

using morv_core::Json;
using morv_core::LogLevel;
using morv_test::RecordedRequest;
using morv_test::Reply;

constexpr const char* kTaskId = "663e16ac4d11aff765088b3a";

std::vector<morv_test::MultipartPart> form_of(const RecordedRequest& request) {
  return morv_test::parse_multipart(request.header("Content-Type").value_or(""), request.body);
}

// The form's fields as name, value pairs (a file part by its file name).
std::vector<std::pair<std::string, std::string>> fields_of(const RecordedRequest& request) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& part : form_of(request)) {
    // Keeps the order of the parts and leaves out a file's bytes, so whole forms can be compared:
    // a part with the file name "a.png" shows as "file:a.png".
    fields.emplace_back(part.name, part.filename ? "file:" + *part.filename : part.data);
  }
  return fields;
}

TwelveLabsEMInvokerArgs at(const morv_test::ProviderServer& server) {
  TwelveLabsEMInvokerArgs args;
  args.api_key = morv_core::SecretString("tlk_test");
  args.model_kwargs = Json{{"base_url", server.base_url()}};
  return args;
}

// Options with nothing but a fuser set. Video is refused without one, and for a tuple it selects
// embedding part by part over the single mixed request.
EMInvokerOptions fusing(std::string fuser = "average") {
  EMInvokerOptions options;
  options.vector_fuser = std::move(fuser);
  return options;
}

schema::AttachmentPtr file_of(std::string mime_type, std::string name, std::string bytes = "DATA") {
  return std::make_shared<schema::attachment::Attachment>(std::move(bytes), std::move(name),
                                                          std::move(mime_type), "");
}

schema::AttachmentPtr url_of(std::string mime_type, std::string url) {
  auto attachment = std::make_shared<schema::attachment::URLAttachment>();
  attachment->url = std::move(url);
  attachment->mime_type = std::move(mime_type);
  return attachment;
}

// Answers each single-input embed with a vector telling its input apart.
Reply by_input(const RecordedRequest& request) {
  // The first part after the model name decides the answer, so the input has to come before
  // settings such as `text_truncate` in the form.
  for (const auto& part : form_of(request)) {
    if (part.name == "model_name") {
      continue;
    }
    // Cuts the field's name at the first underscore: "audio_url" gives "audio". "text" has none
    // and stays whole, because `substr` with `npos` takes everything.
    const std::string kind = part.name.substr(0, part.name.find('_'));
    // A text is marked by its length, 5 for "a dog". Other inputs get 100, which no text in these
    // tests comes near.
    const double mark = part.name == "text" ? static_cast<double>(part.data.size()) : 100.0;
    return Reply::json({{"model_name", "marengo3.0"},
                        {kind + "_embedding", {{"segments", {{{"float", {mark, 1.0}}}}}}}});
  }
  // Reached when the form has no part besides the model name.
  return Reply::with_status(400, R"({"code": "generic_error", "message": "no input"})");
}

TEST(TwelveLabsEMInvokerTest, SingleInputsTakeTheirFields) {
  morv_test::ProviderServer server("/v1.3");
  // `http()` wants the full path with the version prefix, while `json`, `reply` and `error` on the
  // provider server take it without.
  server.http().route("POST", "/v1.3/embed", by_input);
  auto invoker = TwelveLabsEMInvoker::create("marengo3.0", at(server));
  // Of the three parameters only `text_truncate` may show up in the forms below; the two groups
  // meant for video are left out for other inputs.
  const auto vectors = morv_test::run(invoker->invoke_many(
      {"a dog", file_of("image/png", "a.png"), url_of("audio/mpeg", "https://example.com/a.mp3")},
      Json{{"text_truncate", "end"},
           {"video_embed_create_params", {{"video_clip_length", 6}}},
           {"wait_for_done_params", {{"sleep_interval", 1}}}}));
  EXPECT_EQ(vectors, (std::vector<Vector>{{5.0, 1.0}, {100.0, 1.0}, {100.0, 1.0}}));
  ASSERT_EQ(server.request_count(), 3u);
  std::vector<std::vector<std::pair<std::string, std::string>>> forms;
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("x-api-key"), "tlk_test");
    forms.push_back(fields_of(request));
  }
  // The requests may arrive in any order. Their first pairs are equal, so the second ones sort
  // them: "audio_url", "image_file", "text".
  std::sort(forms.begin(), forms.end());
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(forms[0], (Fields{{"model_name", "marengo3.0"},
                              {"audio_url", "https://example.com/a.mp3"},
                              {"text_truncate", "end"}}));
  EXPECT_EQ(forms[1], (Fields{{"model_name", "marengo3.0"},
                              {"image_file", "file:a.png"},
                              {"text_truncate", "end"}}));
  EXPECT_EQ(forms[2],
            (Fields{{"model_name", "marengo3.0"}, {"text", "a dog"}, {"text_truncate", "end"}}));

  // The recorded answer carries one object per modality.
  morv_test::ProviderServer recorded("/v1.3");
  recorded.json("POST", "/embed", "embeddings/twelvelabs/embed-sync-segments.response.json");
  EXPECT_EQ(morv_test::run(TwelveLabsEMInvoker::create("marengo3.0", at(recorded))
                               ->invoke_one(file_of("audio/mpeg", "01.mp3"))),
            (Vector{-0.042632885, 0.014312328, 0.029209055}));
}

TEST(TwelveLabsEMInvokerTest, TuplesOnTheMixedModel) {
  morv_test::ProviderServer server("/v1.3");
  server.http().route("POST", "/v1.3/embed", by_input);
  server.json("POST", "/embed-v2", "embeddings/twelvelabs/embed-v2-text.response.json");
  auto invoker = TwelveLabsEMInvoker::create("marengo3.0", at(server));
  // Set up before the first call so that its warning is caught. That call sends "ab\ncd", five
  // bytes with the line break, hence the 5.0 from `by_input`.
  morv_core::LogCapture logs;
  // Texts only: one warning, the texts joined by a line break.
  EXPECT_EQ(morv_test::run(invoker->invoke_one(schema::EMTuple{"ab", "cd"})), (Vector{5.0, 1.0}));
  EXPECT_EQ(logs.count(LogLevel::kWarning,
                       "Tuple of text content provided, embedding as single modality."),
            1u);
  // Texts and images: one multi-input request, the texts joined, images in order.
  const Vector mixed = morv_test::run(
      invoker->invoke_one(schema::EMTuple{"a", file_of("image/png", "1.png", "\x89PNG"), "b",
                                          url_of("image/jpeg", "https://example.com/2.jpg")}));
  // These are the numbers of the recorded answer. `by_input` ends its vectors in 1.0, so this
  // result shows that the tuple went to the mixed endpoint.
  EXPECT_EQ(mixed, (Vector{0.111, 0.234, -0.567, 0.89}));
  // The image's four bytes travel as base64 inside the JSON and the other image as its address.
  // Both are labelled only "image", without their exact MIME types.
  EXPECT_EQ(server.last_request().json(),
            (Json{{"input_type", "multi_input"},
                  {"model_name", "marengo3.0"},
                  {"multi_input",
                   {{"input_text", "a\nb"},
                    {"media_sources",
                     {{{"base64_string", "iVBORw=="}, {"media_type", "image"}},
                      {{"url", "https://example.com/2.jpg"}, {"media_type", "image"}}}}}}}));
  // A tuple of one image still goes the mixed way. With no text in it, `input_text` must be null
  // or absent and not an empty string.
  morv_test::run(invoker->invoke_one(schema::EMTuple{file_of("image/png", "1.png")}));
  EXPECT_TRUE(server.last_request().json()["multi_input"]["input_text"].is_null());

  // Taken before the refused call, so that the comparison after it shows that nothing was sent.
  const std::size_t sent = server.request_count();
  try {
    morv_test::run(invoker->invoke_one(schema::EMTuple{"a", file_of("audio/mpeg", "a.mp3")}));
    FAIL();
  } catch (const exceptions::InvokerRuntimeError& error) {
    EXPECT_NE(error.verbose().find("Unsupported attachment type in mix modality input: audio/mpeg. "
                                   "Only text and image are supported."),
              std::string::npos);
  }
  EXPECT_EQ(server.request_count(), sent);

  // With a fuser the tuple splits into single inputs, fused afterwards.
  auto split = TwelveLabsEMInvoker::create("marengo3.0", at(server), fusing("sum"));
  // "abc" gives {3.0, 1.0} and the image {100.0, 1.0}; added element by element they make {103.0,
  // 2.0}.
  EXPECT_EQ(
      morv_test::run(split->invoke_one(schema::EMTuple{"abc", file_of("image/png", "x.png")})),
      (Vector{103.0, 2.0}));
}

// A video task server: created, "processing" `polls` times, then `final_status`.
struct TaskServer {
  // Replies for one method and path are given out in the order they are registered, so the final
  // status has to come last. The defaults give "processing", "processing", "ready".
  explicit TaskServer(std::string final_status = "ready", int polls = 2) : server("/v1.3") {
    server.json("POST", "/embed/tasks", "embeddings/twelvelabs/embed-task-created.response.json");
    for (int k = 0; k < polls; ++k) {
      server.json("GET", std::string("/embed/tasks/66419a20c70bb578439bd8f4/status"),
                  "embeddings/twelvelabs/embed-task-status-processing.response.json");
    }
    server.reply("GET", "/embed/tasks/66419a20c70bb578439bd8f4/status",
                 Reply::json({{"_id", "66419a20c70bb578439bd8f4"}, {"status", final_status}}));
    // The finished task with its segments, under the path without "/status". It is asked for only
    // once the status is "ready".
    server.json("GET", "/embed/tasks/66419a20c70bb578439bd8f4",
                "embeddings/twelvelabs/embed-task-ready-segments.response.json");
  }
  morv_test::ProviderServer server;
};

// Polls a millisecond apart. `text_truncate` is there to be dropped: the task form checked below
// has four parts, and it is not among them.
const Json kQuickPolls = {{"wait_for_done_params", {{"sleep_interval", 0.001}}},
                          {"text_truncate", "end"}};

TEST(TwelveLabsEMInvokerTest, VideoTaskEndToEndWithFusion) {
  TaskServer tasks;
  auto invoker = TwelveLabsEMInvoker::create("marengo3.0", at(tasks.server), fusing());
  morv_core::LogCapture logs;
  const Vector vector =
      morv_test::run(invoker->invoke_one(file_of("video/mp4", "01.mp4", "MP4BYTES"), kQuickPolls));
  // The expected vector is worked out from the recorded answer itself. Only segments whose scope
  // is "video" count, and clip segments are passed over.
  const Json recorded = Json::parse(morv_test::read_fixture(
      "embeddings/twelvelabs/embed-task-ready-segments.response.json"))["video_embedding"]
                                                                       ["segments"];
  std::vector<Vector> videos;
  for (const Json& segment : recorded) {
    if (segment["embedding_scope"] == "video") {
      videos.push_back(segment["float"].get<Vector>());
    }
  }
  ASSERT_FALSE(videos.empty());
  // A single video segment is taken as it is. Several are averaged element by element, as the
  // "average" fuser does: {1, 3} and {3, 5} would give {2, 4}.
  Vector expected = videos.size() == 1 ? videos[0] : Vector(videos[0].size(), 0.0);
  if (videos.size() > 1) {
    for (const Vector& v : videos) {
      for (std::size_t k = 0; k < v.size(); ++k) {
        expected[k] += v[k] / static_cast<double>(videos.size());
      }
    }
  }
  ASSERT_EQ(vector.size(), expected.size());
  for (std::size_t k = 0; k < vector.size(); ++k) {
    // Dividing before or after the summing can change the last bits, so the values are compared
    // with a tolerance.
    EXPECT_NEAR(vector[k], expected[k], 1e-12);
  }
  const auto requests = tasks.server.requests();
  // One request to create the task, two polls answered "processing", one answered "ready", and one
  // to fetch the result.
  ASSERT_EQ(requests.size(), 5u);
  const auto parts = form_of(requests[0]);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "model_name");
  EXPECT_EQ(parts[1].name, "video_file");
  EXPECT_EQ(parts[1].data, "MP4BYTES");
  // Both scopes are asked for, each as a part of its own, although the fused vector is made from
  // the "video" segments alone.
  EXPECT_EQ(parts[2].data, "video");
  EXPECT_EQ(parts[3].data, "clip");
  EXPECT_TRUE(logs.contains(LogLevel::kInfo,
                            "Video embedding task created with ID: 66419a20c70bb578439bd8f4"));
  // Once for each unfinished poll. The third poll says "ready" and leads to the completion line
  // instead.
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Video embedding task status: processing for task: "), 2u);
  EXPECT_TRUE(logs.contains(LogLevel::kInfo,
                            "Video embedding task completed with ID: 66419a20c70bb578439bd8f4"));

  // A video URL travels as "video_url"; without a fuser nothing is sent.
  TaskServer by_url("ready", 0);
  morv_test::run(TwelveLabsEMInvoker::create("marengo3.0", at(by_url.server), fusing())
                     ->invoke_one(url_of("video/mp4", "https://example.com/v.mp4"), kQuickPolls));
  // Index 1, because the model name is the first field of the form and the input the second.
  EXPECT_EQ(fields_of(by_url.server.requests()[0])[1],
            (std::pair<std::string, std::string>{"video_url", "https://example.com/v.mp4"}));
  // Would answer a whole task, so the zero requests counted at the end come from the refusal and
  // not from a lack of replies.
  TaskServer unused;
  try {
    morv_test::run(TwelveLabsEMInvoker::create("marengo3.0", at(unused.server))
                       ->invoke_one(file_of("video/mp4", "01.mp4")));
    FAIL();
  } catch (const exceptions::InvokerRuntimeError& error) {
    EXPECT_NE(error.verbose().find("Vector fuser is required to process video embedding."),
              std::string::npos);
  }
  EXPECT_EQ(unused.server.request_count(), 0u);
}

// A video on disk goes up straight from the file, several reads of it, as
// the part that holds it whole would.
TEST(TwelveLabsEMInvokerTest, TheClientUploadsAVideoFromDisk) {
  // Two full pieces and 99 bytes more, so the file takes several reads and the last of them is
  // short.
  std::string bytes(2 * platform::http::UploadSource::kPieceSize + 99, '\0');
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    // The pattern repeats every 253 bytes. As 253 is prime, the pieces differ unless their size is
    // a multiple of it, and a piece sent twice or out of order would show.
    bytes[k] = static_cast<char>(k % 253);
  }
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "morv_twelvelabs_upload.mp4";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the client opens it.
  std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
  TaskServer tasks;
  platform::twelvelabs::ClientOptions options;
  options.api_key = morv_core::SecretString("tlk_test");
  options.base_url = tasks.server.base_url();
  platform::twelvelabs::Client client(std::move(options));
  // Goes to the client directly, below the invoker, so no fuser is involved. A single scope is
  // passed, which makes three parts where the invoker's form has four.
  const Json task = morv_test::run(client.create_task(
      "marengo3.0",
      platform::twelvelabs::EmbedInput::file(
          "video_file", platform::http::UploadSource::file(path.string()), "v.mp4", "video/mp4"),
      {"video"}, Json::object()));
  // Safe only after `run` has returned, since the upload reads the file while the call is going
  // on.
  std::filesystem::remove(path);
  EXPECT_EQ(task["_id"], "66419a20c70bb578439bd8f4");
  const RecordedRequest request = tasks.server.requests()[0];
  // The announced length has to cover the boundaries and part headers as well as the file, though
  // the file is read piece by piece.
  EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
  const auto parts = form_of(request);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1].name, "video_file");
  EXPECT_EQ(parts[1].filename, "v.mp4");
  EXPECT_EQ(parts[1].content_type, "video/mp4");
  EXPECT_EQ(parts[1].data, bytes);
  EXPECT_EQ(parts[2].data, "video");
}

TEST(TwelveLabsEMInvokerTest, FailedTaskRaisesWithItsIdAndIsNotRetrieved) {
  TaskServer failing("failed", 1);
  auto invoker = TwelveLabsEMInvoker::create("marengo3.0", at(failing.server), fusing());
  try {
    morv_test::run(invoker->invoke_one(file_of("video/mp4", "01.mp4"), kQuickPolls));
    FAIL();
  } catch (const exceptions::BaseInvokerError& error) {
    EXPECT_NE(error.str().find("Video embedding task failed with ID: 66419a20c70bb578439bd8f4"),
              std::string::npos)
        << error.str();
  }
  // The server does have a reply for fetching the task, so a wrong retrieval would go through
  // quietly. Only this loop would notice it, as a GET whose path does not end in "/status".
  for (const auto& request : failing.server.requests()) {
    EXPECT_TRUE(request.method == "POST" || request.path.ends_with("/status")) << request.path;
  }
}

TEST(TwelveLabsEMInvokerTest, CancellationStopsThePolling) {
  // A task that never finishes, polled every 50 ms.
  morv_test::ProviderServer server("/v1.3");
  server.json("POST", "/embed/tasks", "embeddings/twelvelabs/embed-task-created.response.json");
  server.json("GET", "/embed/tasks/66419a20c70bb578439bd8f4/status",
              "embeddings/twelvelabs/embed-task-status-processing.response.json");
  auto invoker = TwelveLabsEMInvoker::create("marengo3.0", at(server), fusing());
  boost::asio::io_context io;
  boost::asio::cancellation_signal cancel;
  // Null both after a success and when the handler never ran; `finished` tells the two apart.
  std::exception_ptr outcome;
  bool finished = false;
  boost::asio::co_spawn(
      io,
      invoker->invoke_one(file_of("video/mp4", "01.mp4"),
                          Json{{"wait_for_done_params", {{"sleep_interval", 0.05}}}}),
      boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, Vector) {
        outcome = error;
        finished = true;
      }));
  // Cancel once the task is being polled.
  boost::asio::steady_timer poll(io);
  // Looks again every 5 ms on the context that runs the call, so the signal is emitted on the
  // call's own thread, as a cancellation signal is not thread-safe.
  std::function<void()> watch = [&] {
    // Three requests are the creation and two polls, so the cancellation falls while the task is
    // being waited for.
    if (server.request_count() >= 3) {
      cancel.emit(boost::asio::cancellation_type::all);
      // The timer is not set again after the cancellation, so `io.run()` can run out of work and
      // return.
      return;
    }
    poll.expires_after(std::chrono::milliseconds(5));
    poll.async_wait([&](boost::system::error_code) { watch(); });
  };
  watch();
  io.run();
  EXPECT_TRUE(finished);
  EXPECT_NE(outcome, nullptr);
  // Nothing polls once the call has ended.
  const std::size_t seen = server.request_count();
  boost::asio::io_context later;
  // Room for four more polls at the 50 ms interval. The wait is synchronous, so `later` never has
  // to be run.
  boost::asio::steady_timer pause(later, std::chrono::milliseconds(200));
  pause.wait();
  EXPECT_EQ(server.request_count(), seen);
}

TEST(TwelveLabsEMInvokerTest, VideoAnswersAndParameters) {
  TaskServer tasks("ready", 0);
  auto invoker = TwelveLabsEMInvoker::create("marengo3.0", at(tasks.server), fusing());
  // A parameter the task step sets itself is refused before any task exists.
  EXPECT_THROW(morv_test::run(invoker->invoke_one(
                   file_of("video/mp4", "01.mp4"),
                   Json{{"video_embed_create_params", {{"video_embedding_scope", {"clip"}}}}})),
               exceptions::BaseInvokerError);
  EXPECT_EQ(tasks.server.request_count(), 0u);

  // Clip segments only: no vector.
  morv_test::ProviderServer clips("/v1.3");
  clips.json("POST", "/embed/tasks", "embeddings/twelvelabs/embed-task-created.response.json");
  clips.reply("GET", "/embed/tasks/66419a20c70bb578439bd8f4/status",
              Reply::json({{"_id", "66419a20c70bb578439bd8f4"}, {"status", "ready"}}));
  // One clip segment with a vector and one video segment whose vector is null. Neither can be
  // used, so nothing is left to fuse.
  clips.reply("GET", "/embed/tasks/66419a20c70bb578439bd8f4",
              Reply::json({{"_id", "66419a20c70bb578439bd8f4"},
                           {"status", "ready"},
                           {"video_embedding",
                            {{"segments",
                              {{{"embedding_scope", "clip"}, {"float", {1.0}}},
                               {{"embedding_scope", "video"}, {"float", nullptr}}}}}}}));
  try {
    morv_test::run(TwelveLabsEMInvoker::create("marengo3.0", at(clips), fusing())
                       ->invoke_one(file_of("video/mp4", "01.mp4"), kQuickPolls));
    FAIL();
  } catch (const exceptions::BaseInvokerError& error) {
    // Raised inside the call, so it reaches the caller translated, its text kept.
    EXPECT_NE(error.verbose().find("No video segments found in video embedding response."),
              std::string::npos)
        << error.verbose();
  }
}

TEST(TwelveLabsEMInvokerTest, KeyAndErrors) {
  morv_test::ScopedEnv none("TWELVELABS_API_KEY", "");
  EXPECT_THROW(TwelveLabsEMInvoker::create("marengo3.0"), morv_core::ValueError);
  morv_test::ProviderServer server("/v1.3");
  // The key has an argument of its own. Giving it in `model_kwargs` as well is a `TypeError` at
  // creation, unlike the `ValueError` for a missing key.
  EXPECT_THROW(TwelveLabsEMInvoker::create("marengo3.0", {.api_key = morv_core::SecretString("k"),
                                                          .model_kwargs = Json{{"api_key", "x"}}}),
               morv_core::TypeError);
  // The plain text goes to "/embed" and the tuple further down to "/embed-v2", so the error
  // answers of both endpoints are covered: status 400 becomes invalid arguments and 429 a rate
  // limit.
  server.error("POST", "/embed", 400, "embeddings/twelvelabs/embed-error-400.response.json");
  EXPECT_THROW(
      morv_test::run(TwelveLabsEMInvoker::create("marengo3.0", at(server))->invoke_one("a")),
      exceptions::ProviderInvalidArgsError);
  morv_test::ProviderServer limited("/v1.3");
  limited.error("POST", "/embed-v2", 429,
                "embeddings/twelvelabs/embed-v2-rate-limit-429.response.json");
  EXPECT_THROW(
      morv_test::run(TwelveLabsEMInvoker::create("marengo3.0", at(limited))
                         ->invoke_one(schema::EMTuple{"a", file_of("image/png", "a.png")})),
      exceptions::ProviderRateLimitError);
}

}  // namespace twelvelabs_test
}  // namespace morv_inference::em_invoker
