// What the statement blocks of README.md take as given, beyond the library
// header the text around them names: the event handler that
// examples/tool_streaming.cpp declares around the lines the README quotes.
// Nothing else is: a block of statements sees what a reader's coroutine in a
// file including morv_inference/morv_inference.hpp would.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "morv_inference/morv_inference.hpp"

class PrintText final : public morv_core::SyncEventHandler {
 public:
  void handle_sync(const morv_core::Event& event) override;
};
