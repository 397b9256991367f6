// What the C++ blocks of README.md take as given: the names that
// examples/tool_streaming.cpp declares around the lines the README quotes,
// and the folders a block names by their short name.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "morv_core/concurrency.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/catalog.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"

namespace catalog = morv_inference::catalog;
namespace schema = morv_inference::schema;

class PrintText final : public morv_core::EventHandler {
 public:
  boost::asio::awaitable<void> handle(const morv_core::Event& event) override;
};
