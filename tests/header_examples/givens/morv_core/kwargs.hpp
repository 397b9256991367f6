/*
 * The shared emitter pointer starts null; an example must assign it before dereferencing it.
 */
#pragma once

#include "morv_core/event_emitter.hpp"

inline std::shared_ptr<morv_core::EventEmitter> emitter;
