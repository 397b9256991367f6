#pragma once

#include "platform/openai/client.hpp"
