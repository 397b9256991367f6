/*
 * Shortens the simdjson on-demand namespace's name and supplies the text to parse.
 */
#pragma once

namespace od = simdjson::ondemand;
inline std::string body;
