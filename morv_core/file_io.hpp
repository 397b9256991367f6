// Whole-file reads that fail as Python's `open` does.
//
//   std::string text = morv_core::read_file("catalog.csv");
//
// Throws `FileNotFoundError` ("[Errno 2] No such file or directory: 'x'"),
// `PermissionError` or `OSError` with the same "[Errno N] <reason>: '<path>'"
// text. The message names the path, never the content.
#pragma once

#include <string>

namespace morv_core {

std::string read_file(const std::string& path);

}  // namespace morv_core
