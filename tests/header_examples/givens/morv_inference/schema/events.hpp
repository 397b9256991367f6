/*
 * Supplies a default-constructed emitter and a block identifier that starts empty.
 */
#pragma once

#include "morv_core/event_emitter.hpp"

inline morv_core::EventEmitter emitter;
inline std::string block_id;
