/*
 * `logger` is initialised from a temporary `LoggerManager` that is destroyed once that initialiser
 * finishes.
 */
#pragma once

#include "morv_core/logger_manager.hpp"
#include "tests/header_examples/lm_translator.hpp"

inline Json parts;
inline ConfigInputs inputs;
inline morv_core::Logger logger = morv_core::LoggerManager().get_logger("example");
