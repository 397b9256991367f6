#pragma once

#include "tests/header_examples/skill_operations.hpp"
