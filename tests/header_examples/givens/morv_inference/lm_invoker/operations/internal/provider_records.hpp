/*
 * Pairs a JSON record with a byte stream for the record and content examples.
 */
#pragma once

inline Json record;
inline platform::http::ByteStream content;
