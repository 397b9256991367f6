/*
 * Pairs a `Key` that names the "model" field with default JSON values.
 */
#pragma once

struct Key {
  static constexpr std::string_view MODEL = "model";
};
inline Json response, part, record, item, body;
inline std::string model;
