/*
 * Makes `Kwargs` available unqualified and declares a mutable `gateway` string.
 */
#pragma once

using morv_core::Kwargs;
inline std::string gateway;
