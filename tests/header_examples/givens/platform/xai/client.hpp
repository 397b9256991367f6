#pragma once

using morv_core::Json;
using morv_core::SecretString;

inline std::string key = "xai-example";
inline Json messages = Json::array({{{"role", "user"}, {"content", "Hi"}}});
// The application's handling of one chunk's view.
void use(const Json& chunk);
