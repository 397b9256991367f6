#pragma once

#include "tests/header_examples/realtime_streamers.hpp"
