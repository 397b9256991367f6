// A caller's completion handler with its type erased, for the operations of
// morv_core that finish on another strand or thread than they started.
//
// Completing posts the handler to its own executor and detaches it from the
// caller's cancellation slot there, the thread that emits on that slot. The
// error travels by move, so the caller's thread holds its last reference and
// frees it.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <utility>

namespace morv_core::internal {

class Completion {
 public:
  virtual ~Completion() = default;
  virtual void complete(std::exception_ptr error) = 0;
};

template <typename Handler>
class HandlerCompletion final : public Completion {
 public:
  explicit HandlerCompletion(Handler handler) : handler_(std::move(handler)) {}

  void complete(std::exception_ptr error) override {
    auto executor = boost::asio::get_associated_executor(handler_);
    boost::asio::post(executor,
                      [handler = std::move(handler_), error = std::move(error)]() mutable {
                        boost::asio::get_associated_cancellation_slot(handler).clear();
                        std::move(handler)(std::move(error));
                      });
  }

 private:
  Handler handler_;
};

}  // namespace morv_core::internal
