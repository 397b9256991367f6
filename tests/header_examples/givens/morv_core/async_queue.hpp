/*
 * Declares one event, carrying the JSON string "hi", for the examples to share.
 */
#pragma once

#include "morv_core/event.hpp"

using morv_core::Event;
inline Event event(Json("hi"), "response");
