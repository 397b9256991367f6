/*
 * Starts the closed flag at false, so examples begin with an open client.
 */
#pragma once

inline bool closed_ = false;
