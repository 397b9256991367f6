/*
 * Declares `shared_secret` default-constructed, so no secret value is written here.
 */
#pragma once

inline std::string shared_secret;
