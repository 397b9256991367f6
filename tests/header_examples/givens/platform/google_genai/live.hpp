#pragma once

using boost::asio::awaitable;
// The header also names platform::http, which has a ClientOptions of its own.
using platform::google_genai::ClientOptions;

inline morv_core::SecretString key("AIza-example");
// The application's handling of one server message.
void handle(const LiveServerMessage& message);
