#pragma once

#include "platform/http/websocket_client.hpp"

extern platform::http::WebSocketClient ws;
inline std::string frame;
// How the application resumes the session elsewhere.
inline void reconnect(const std::string&) {}
