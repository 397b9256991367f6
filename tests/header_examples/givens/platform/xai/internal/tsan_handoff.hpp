#pragma once

#include <grpcpp/support/client_callback.h>

#include <string>

// The message a read fills; any type serves the pattern.
using Chunk = std::string;
