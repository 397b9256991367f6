/*
 * Declares service account credentials and supplies a time value starting at 0.
 */
#pragma once

extern platform::google_genai::ServiceAccountCredentials credentials;
inline std::int64_t now = 0;
