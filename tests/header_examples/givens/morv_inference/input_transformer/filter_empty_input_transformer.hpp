/*
 * Makes `Message` available unqualified and declares an attachment pointer to go with it.
 */
#pragma once

using morv_inference::schema::Message;
inline morv_inference::schema::AttachmentPtr image;
