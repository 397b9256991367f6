/*
 * The attachment is const and only declared, so examples can read but not reassign it.
 */
#pragma once

#include "morv_inference/schema/attachment/attachment.hpp"

extern const morv_inference::schema::attachment::Attachment attachment;
