// Data URLs handed in by users: a malformed one raises ValueError, any other
// becomes an attachment whose bytes are the decoded payload.
#include <cstdlib>
#include <string_view>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  using morv_inference::schema::attachment::Attachment;
  try {
    const auto attachment = Attachment::from_data_url(url);
    const auto payload = url.substr(url.find(";base64,") + 8);
    if (attachment->data != morv_core::base64_decode(payload))
      std::abort();
    (void)attachment->to_data_url();
  } catch (const morv_core::ValueError&) {
  }
  return 0;
}
