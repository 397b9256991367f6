/*
 * Defines an empty event type to give the pull stream template its element type.
 */
#pragma once

#include "tests/header_examples/provider_layer.hpp"

struct ServerEvent {};
extern provider::PullStream<ServerEvent>& events;
