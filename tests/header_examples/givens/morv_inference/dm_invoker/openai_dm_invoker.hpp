/*
 * Opens the schema names to the examples and declares `image`, an attachment pointer.
 */
#pragma once

#include "morv_inference/schema/type_alias.hpp"

using namespace morv_inference::schema;
inline morv_inference::schema::AttachmentPtr image;
