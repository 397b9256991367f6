/*
 * Declares an emitter and an event whose unqualified types resolve through the header's
 * namespaces.
 */
#pragma once

inline EventEmitter emitter;
inline Event event(Json("hi"), "response");
