// What every compiled header example may take for granted: the awaitable it
// runs in, the JSON value, a language model's output, and the standard
// containers and streams.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace header_example {

using boost::asio::awaitable;
using morv_core::Json;
using morv_inference::schema::LMOutput;

}  // namespace header_example
