/*
 * Both vectors start empty, and every example of this header shares them.
 */
#pragma once

inline std::vector<morv_inference::input_transformer::InputTransformerConfig> invoker_configs;
inline std::vector<morv_inference::schema::Message> messages;
