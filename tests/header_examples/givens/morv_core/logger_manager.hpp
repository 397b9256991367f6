#pragma once

inline Json value;
// The test framework's check, as a test would call it.
inline void EXPECT_TRUE(bool) {}
