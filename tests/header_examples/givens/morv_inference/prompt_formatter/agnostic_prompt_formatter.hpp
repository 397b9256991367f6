/*
 * Supplies an empty message list for examples that format a conversation.
 */
#pragma once

inline std::vector<morv_inference::schema::Message> messages;
