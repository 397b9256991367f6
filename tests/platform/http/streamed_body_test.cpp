/*
 * Checks request bodies that are read from an UploadSource while they are sent. A source states
 * its size and opens readers; each call of a reader gives the next piece, and an empty string
 * marks the end. The tests send sources inside a multipart form or as a StreamedBody and compare
 * the bytes and the content-length the server recorded with contents known beforehand. A source
 * whose length is wrong, or a path that cannot be read as a file, must end in an error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/request.hpp"
#include "tests/support/direct_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"

namespace platform::http {
namespace {

using morv_test::direct;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using morv_test::run;

// A file of `size` bytes that are not all alike, removed with the fixture.
class TempFile {
 public:
  // The process id in the name keeps test processes running side by side apart. Two live instances
  // of the same size in one process would share a file, and the first to go would remove it.
  explicit TempFile(std::size_t size)
      : path_(std::filesystem::temp_directory_path() /
              ("morv_streamed_" + std::to_string(::getpid()) + "_" + std::to_string(size))) {
    bytes_.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
      // Without i / 251 the pattern would repeat every 256 bytes, and swapped pieces could look
      // alike. With it, byte 0 is 0 while byte 256 is 1.
      bytes_[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before a test can open it.
    std::ofstream(path_, std::ios::binary).write(bytes_.data(), bytes_.size());
  }
  ~TempFile() { std::filesystem::remove(path_); }

  std::string path() const { return path_.string(); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::filesystem::path path_;
  std::string bytes_;
};

// `inner` with the size of every piece it gives noted in `sizes`.
UploadSource noting_pieces(UploadSource inner, std::shared_ptr<std::vector<std::size_t>> sizes) {
  const std::uint64_t size = inner.size;
  return {size, [inner = std::move(inner), sizes]() -> UploadSource::Reader {
            // Every open of the wrapper opens inner anew, while all the readers note into the one
            // shared list.
            return [read = inner.open(), sizes]() {
              std::string piece = read();
              // The empty piece only marks the end, so it is passed on but not counted.
              if (!piece.empty()) {
                sizes->push_back(piece.size());
              }
              return piece;
            };
          }};
}

// A file larger than several pieces goes out inside the form byte for byte as
// the form would encode it whole, with its length announced up front, while
// no piece read from it is larger than one read.
TEST(StreamedBodyTest, FormWithAFileOnDiskGoesOutPieceByPiece) {
  const std::size_t piece = UploadSource::kPieceSize;
  // Three full pieces and a rest of 1234 bytes make the four reads expected below.
  TempFile video(3 * piece + 1234);
  FakeHttpServer server;
  server.route("POST", "/embed/tasks", Reply::json({{"_id", "task_1"}}));
  HttpClient client(direct());

  auto sizes = std::make_shared<std::vector<std::size_t>>();
  MultipartForm form;
  form.set_boundary("b0undary")
      .add_field("model_name", "marengo3.0")
      .add_file("video_file", "clip \"1\".mp4", "video/mp4",
                noting_pieces(UploadSource::file(video.path()), sizes))
      .add_field("video_embedding_scope", "clip");
  // The same form with the file's bytes held in memory serves as the reference. Both forms fix the
  // same boundary, as otherwise they could not be compared byte for byte.
  MultipartForm whole;
  whole.set_boundary("b0undary")
      .add_field("model_name", "marengo3.0")
      .add_file("video_file", "clip \"1\".mp4", "video/mp4", video.bytes())
      .add_field("video_embedding_scope", "clip");

  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/embed/tasks");
  request.body = form;
  const HttpResponse response = run(client.send(std::move(request)));

  EXPECT_EQ(response.status, 200);
  const auto recorded = server.last_request();
  EXPECT_EQ(recorded.body, whole.encode());
  EXPECT_EQ(recorded.header("content-type"), "multipart/form-data; boundary=b0undary");
  EXPECT_EQ(recorded.header("content-length"), std::to_string(recorded.body.size()));
  EXPECT_FALSE(recorded.header("transfer-encoding").has_value());
  EXPECT_EQ(sizes->size(), 4u);
  std::size_t total = 0;
  for (std::size_t size : *sizes) {
    EXPECT_LE(size, piece);
    total += size;
  }
  EXPECT_EQ(total, video.bytes().size());
}

TEST(StreamedBodyTest, SharedBytesAndAnEmptyFileStreamTheirWholeLength) {
  FakeHttpServer server;
  server.route("PUT", "/blob", Reply::with_status(204));
  HttpClient client(direct());
  // In pieces of 4096 these 100003 bytes make 24 full ones and a last one of 1699, whose different
  // ending would show a lost tail.
  auto data = std::make_shared<const std::string>(std::string(100000, 'x') + "end");
  TempFile empty(0);
  struct Case {
    UploadSource source;
    std::string expected;
  };
  const Case cases[] = {{UploadSource::bytes(data, 4096), *data},
                        {UploadSource::file(empty.path()), ""}};
  for (const auto& [source, expected] : cases) {
    HttpRequest request;
    request.method = "PUT";
    request.url = server.url("/blob");
    request.body = StreamedBody{source, "application/octet-stream"};
    EXPECT_EQ(run(client.send(std::move(request))).status, 204);
    EXPECT_EQ(server.last_request().body, expected);
    EXPECT_EQ(server.last_request().header("content-length"), std::to_string(expected.size()));
  }
}

// A source that gives another length than it said would leave the server
// waiting for bytes, or reading the next request from the surplus.
TEST(StreamedBodyTest, ASourceOfAnotherLengthFailsTheRequest) {
  FakeHttpServer server;
  server.route("PUT", "/blob", Reply::with_status(204));
  HttpClient client(direct());
  // The source gives five bytes, so saying 10 leaves it short and saying 2 leaves it with a
  // surplus.
  for (const std::uint64_t said : {10u, 2u}) {
    SCOPED_TRACE(said);
    UploadSource source{said, [] {
                          // The flag belongs to the reader, which is why the lambda is mutable:
                          // the first call gives all five bytes, later ones the empty string that
                          // ends the source.
                          return [given = false]() mutable {
                            const bool first = !given;
                            given = true;
                            return first ? std::string("12345") : std::string();
                          };
                        }};
    HttpRequest request;
    request.method = "PUT";
    request.url = server.url("/blob");
    request.body = StreamedBody{std::move(source)};
    EXPECT_THROW(run(client.send(std::move(request))), morv_core::ValueError);
  }
}

TEST(StreamedBodyTest, AFileThatIsNotThereIsRefusedBeforeAnyRequest) {
  // The path is checked when the source is made, so neither a client nor a server is needed here.
  EXPECT_THROW(UploadSource::file("/nonexistent/morv/video.mp4"), morv_core::FileNotFoundError);
  // A directory does exist, so a check for existence alone would let it through.
  EXPECT_THROW(UploadSource::file(std::filesystem::temp_directory_path().string()),
               morv_core::OSError);
}

}  // namespace
}  // namespace platform::http
