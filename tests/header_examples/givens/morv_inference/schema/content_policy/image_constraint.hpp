/*
 * Supplies an attachment pointer for the image constraint examples to check.
 */
#pragma once

inline morv_inference::schema::AttachmentPtr photo;
