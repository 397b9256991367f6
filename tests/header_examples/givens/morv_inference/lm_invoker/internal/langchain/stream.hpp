/*
 * Holds a runnable pointer that is null until assigned, beside an empty message list.
 */
#pragma once

#include "tests/header_examples/lm_translator.hpp"

using platform::langchain::AIMessage;
inline std::shared_ptr<platform::langchain::Runnable> model;
inline std::vector<platform::langchain::BaseMessage> messages;
