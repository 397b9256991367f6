/*
 * The extractor writes this inside the unit's namespace, so `image` lands in a nested
 * `header_example`.
 */
#pragma once

namespace header_example {
inline morv_inference::schema::AttachmentPtr image;
}  // namespace header_example
