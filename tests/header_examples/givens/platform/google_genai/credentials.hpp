#pragma once

#include "morv_core/file_io.hpp"
#include "morv_core/json_depth.hpp"

using morv_core::read_file;
