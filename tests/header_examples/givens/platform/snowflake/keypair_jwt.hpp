/*
 * Supplies a string for PEM text, empty until assigned.
 */
#pragma once

inline std::string pem;
