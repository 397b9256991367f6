// Provider client lifecycle: hooked clients, the client manager and the persistent client mixin.
#pragma once

#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/client_management/hooked_client.hpp"
#include "morv_inference/client_management/persistent_client_mixin.hpp"
