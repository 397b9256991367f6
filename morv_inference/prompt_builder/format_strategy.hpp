// The formatting-strategy package: `JinjaFormatStrategy` and
// `StringFormatStrategy`. The base class has its own header,
// format_strategy/format_strategy.hpp.
#pragma once

#include "morv_inference/prompt_builder/format_strategy/jinja_format_strategy.hpp"
#include "morv_inference/prompt_builder/format_strategy/string_format_strategy.hpp"
