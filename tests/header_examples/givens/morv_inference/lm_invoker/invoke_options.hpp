/*
 * Supplies an absent emitter, a null invoker and an empty message list; the invoker needs
 * assigning before use.
 */
#pragma once

#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"

inline std::optional<morv_core::EventEmitter> emitter;
inline std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> invoker;
inline std::vector<morv_inference::schema::Message> messages;
