/*
 * Keeps `EMTuple` and `image` together in a `header_example` namespace nested inside the unit's
 * own.
 */
#pragma once

namespace header_example {
using morv_inference::schema::EMTuple;
inline morv_inference::schema::AttachmentPtr image;
}  // namespace header_example
