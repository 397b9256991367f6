// A loopback xAI chat service that streams messages built once.
//
//   morv_bench::XaiChunkService service(std::move(chunks));  // GetChatCompletionChunk
//   ... point a client at service.address() ("127.0.0.1:<port>") ...
//
// Every GetCompletionChunk call gets the same chunks, written one after the
// other from the messages given, and ends with OK; every other method is
// unimplemented. The test service (tests/support/xai_server) turns each
// scripted chunk from JSON into its message as it writes it, which costs as
// much as a client reads; this one leaves the client's cost in view.
// Throws `std::runtime_error` when the service does not start.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/xai/proto/chat.grpc.pb.h"

namespace morv_bench {

class XaiChunkService {
 public:
  explicit XaiChunkService(std::vector<xai_api::GetChatCompletionChunk> chunks)
      : service_(std::move(chunks)) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    if (!server_ || port_ == 0) {
      throw std::runtime_error("the benchmark's xAI service did not start");
    }
  }
  ~XaiChunkService() { server_->Shutdown(); }
  XaiChunkService(const XaiChunkService&) = delete;
  XaiChunkService& operator=(const XaiChunkService&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  using Chunk = xai_api::GetChatCompletionChunk;

  // Writes the chunks in order, one write in flight at a time.
  class Writer final : public grpc::ServerWriteReactor<Chunk> {
   public:
    explicit Writer(const std::vector<Chunk>& chunks) : chunks_(chunks) { next(); }
    void OnWriteDone(bool ok) override {
      if (ok) {
        next();
      } else {
        Finish(grpc::Status::CANCELLED);
      }
    }
    void OnDone() override { delete this; }

   private:
    void next() {
      if (index_ < chunks_.size()) {
        StartWrite(&chunks_[index_++]);
      } else {
        Finish(grpc::Status::OK);
      }
    }
    const std::vector<Chunk>& chunks_;
    std::size_t index_ = 0;
  };

  class Service final : public xai_api::Chat::CallbackService {
   public:
    explicit Service(std::vector<Chunk> chunks) : chunks_(std::move(chunks)) {}
    grpc::ServerWriteReactor<Chunk>* GetCompletionChunk(
        grpc::CallbackServerContext*, const xai_api::GetCompletionsRequest*) override {
      return new Writer(chunks_);
    }

   private:
    std::vector<Chunk> chunks_;
  };

  Service service_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace morv_bench
