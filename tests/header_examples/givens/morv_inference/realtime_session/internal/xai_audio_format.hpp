/*
 * Supplies separate JSON values for a session and an event.
 */
#pragma once

inline morv_core::Json session, event;
