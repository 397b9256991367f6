// A caller's completion handler with its type erased, for the operations of
// morv_core that finish on another strand or thread than they started.
//
// Completing posts the handler to its own executor and detaches it from the
// caller's cancellation slot there, the thread that emits on that slot. The
// error travels by move, so the caller's thread holds its last reference and
// frees it. Completing from any thread is safe even when the caller's loop
// ends as soon as the handler has run.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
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

  // As for a wake-up from another thread: the work counted on the caller's
  // loop keeps that loop from ending until this thread has let go of every
  // part of it, however soon the handler runs (see async_sync.cpp).
  void complete(std::exception_ptr error) override {
    const auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler_),
                                              boost::asio::execution::outstanding_work.tracked);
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
