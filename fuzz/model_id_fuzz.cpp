// Model ids come from configuration files and users: parsing raises the
// library's ValueError or gives an id whose dump reads back as the same id.
#include <cstdlib>
#include <string_view>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/model_id.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using morv_inference::schema::ModelId;
  try {
    const ModelId id = ModelId::from_string(text);
    (void)id.to_string();
    (void)id.to_log_string();
    if (ModelId::from_json(id.to_json()) != id)
      std::abort();
  } catch (const morv_core::ValueError&) {
  }
  return 0;
}
