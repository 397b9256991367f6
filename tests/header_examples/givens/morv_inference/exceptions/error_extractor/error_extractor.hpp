#pragma once

#include <boost/asio/awaitable.hpp>

using morv_inference::schema::ModelProvider;
// The provider call whose errors are translated.
boost::asio::awaitable<void> invoke();
