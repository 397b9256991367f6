// Client lifecycle management: who owns a provider's network client and how
// it is closed.
//
//  identity_with_secret                             client_identity.hpp
//  ClientManager, ManagedClient, ExceptionGroup     client_manager.hpp
//  HookedClient, TeardownHook, async_aclose_hook, async_close_hook,
//  noop_hook, resolve_default_teardown_hook,
//  sync_close_hook                                  hooked_client.hpp
//  PersistentClientMixin                            persistent_client_mixin.hpp
#pragma once

#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/client_management/hooked_client.hpp"
#include "morv_inference/client_management/persistent_client_mixin.hpp"
