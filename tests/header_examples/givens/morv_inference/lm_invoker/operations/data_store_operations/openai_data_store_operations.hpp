#pragma once

#include "tests/header_examples/operations.hpp"
