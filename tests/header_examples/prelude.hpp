// What every compiled header example may take for granted: the awaitable it
// runs in, the JSON value, and the standard containers and streams.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"

namespace header_example {

using morv_core::Json;

}  // namespace header_example
