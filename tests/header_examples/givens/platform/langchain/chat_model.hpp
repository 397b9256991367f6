/*
 * Supplies a tool, schema and message list for calling a LangChain chat model.
 */
#pragma once

inline Tool tool;
inline Json schema;
inline std::vector<BaseMessage> messages;
