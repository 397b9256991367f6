// Moved to platform/provider/files_api.hpp; this header keeps code written
// against the old path compiling and will be removed.
#pragma once

#include "platform/provider/files_api.hpp"

namespace platform::http {

using provider::add_file_part;
using provider::collect_pages;
using provider::FileUpload;
using provider::PageCursor;
using provider::PageFetch;

}  // namespace platform::http
