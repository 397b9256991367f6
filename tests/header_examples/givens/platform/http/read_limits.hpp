#pragma once

#include "platform/http/http_client.hpp"
