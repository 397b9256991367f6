// Moved to platform/provider/provider_exchange.hpp; this header keeps code written
// against the old path compiling and will be removed.
#pragma once

#include "platform/provider/provider_exchange.hpp"

namespace platform::http {

using provider::open_checked;
using provider::ProviderErrors;
using provider::ProviderHttp;
using provider::send_checked;

}  // namespace platform::http
