/*
 * Supplies the model name, messages and configuration as separate pieces to merge.
 */
#pragma once

inline std::string model;
inline Json messages, config;
