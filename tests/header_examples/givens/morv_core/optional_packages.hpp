/*
 * Gives the examples a load check that answers true without loading anything.
 */
#pragma once

inline bool sheets_client_loads() {
  return true;
}
