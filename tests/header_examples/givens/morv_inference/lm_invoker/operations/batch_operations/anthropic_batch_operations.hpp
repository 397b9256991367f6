#pragma once

#include "tests/header_examples/batch_operations.hpp"
