/*
 * Supplies a file identifier string that starts empty and stays mutable.
 */
#pragma once

inline std::string file_id;
