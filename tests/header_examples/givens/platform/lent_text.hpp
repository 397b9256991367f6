#pragma once

#include <string>
#include <string_view>

// The buffer a reader reuses from one event to the next.
inline std::string buffer = "an event's text";
// What the application does with the text.
inline void use(std::string_view) {}
