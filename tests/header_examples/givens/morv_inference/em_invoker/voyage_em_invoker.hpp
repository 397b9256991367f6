/*
 * Makes `EMTuple` available unqualified, with `image` as an attachment pointer beside it.
 */
#pragma once

using morv_inference::schema::EMTuple;
inline morv_inference::schema::AttachmentPtr image;
