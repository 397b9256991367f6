#pragma once

extern const morv_core::SecretString key;
inline std::string base64_of_pcm24k;
