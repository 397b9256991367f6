/*
 * Supplies an empty message history and an attachment pointer for prompt-building examples.
 */
#pragma once

namespace schema = morv_inference::schema;
inline std::vector<morv_inference::schema::Message> history;
inline morv_inference::schema::AttachmentPtr image;
