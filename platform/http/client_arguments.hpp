// Moved to platform/provider/client_arguments.hpp; this header keeps code written
// against the old path compiling and will be removed.
#pragma once

#include "platform/provider/client_arguments.hpp"

namespace platform::http {

using provider::ArgumentOwner;
using provider::environment_value;
using provider::integer_argument;
using provider::read_client_arguments;
using provider::read_headers_argument;
using provider::require_no_retries;
using provider::seconds_argument;
using provider::text_argument;
using provider::unexpected_argument;
using provider::without_trailing_slashes;

}  // namespace platform::http
