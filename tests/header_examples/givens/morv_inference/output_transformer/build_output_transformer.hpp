/*
 * Supplies an optional event emitter that holds no value until assigned.
 */
#pragma once

#include "morv_core/event_emitter.hpp"

inline std::optional<morv_core::EventEmitter> emitter;
