/*
 * Defines two separate outputs, so an example can hold one beside another.
 */
#pragma once

inline LMOutput first_output, second_output;
