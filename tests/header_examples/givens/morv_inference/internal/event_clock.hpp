/*
 * Declares a default-constructed event under the name `record` for the examples.
 */
#pragma once

#include "morv_core/event.hpp"

inline morv_core::Event record;
