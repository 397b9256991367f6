/*
 * Supplies default-constructed message content for an example to check against a policy.
 */
#pragma once

using morv_inference::schema::MessageContent;
inline MessageContent content;
