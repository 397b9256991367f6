/*
 * Supplies a sample key and a session configuration that sets only the voice.
 */
#pragma once

using boost::asio::awaitable;

inline morv_core::SecretString key("xai-example");
inline morv_core::Json session = {{"voice", "Ara"}};
