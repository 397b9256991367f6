/*
 * Shortens the model identifier type's name and supplies an emitter that starts absent.
 */
#pragma once

#include "morv_core/event_emitter.hpp"

using morv_inference::schema::ModelId;
inline std::optional<morv_core::EventEmitter> emitter;
