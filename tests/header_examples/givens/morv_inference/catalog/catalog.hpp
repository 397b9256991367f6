#pragma once

#include "morv_inference/catalog/prompt_builder_catalog.hpp"
