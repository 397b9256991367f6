#pragma once

// As a provider layer names its vectors (platform/jina/client.hpp).
using Vectors = std::vector<std::vector<double>>;
inline std::string body;
