// The companion core layer in one include: errors, JSON and Python printing,
// regular expressions, string enumerations, logging, records (events, tools,
// chunks, context configuration, components), retry, concurrency adapters,
// async synchronisation, deprecation, optional packages, URL checks, content
// capture and vector similarity.
#pragma once

#include "morv_core/async_sync.hpp"
#include "morv_core/base_error.hpp"
#include "morv_core/capture.hpp"
#include "morv_core/chunk.hpp"
#include "morv_core/component.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_core/constants.hpp"
#include "morv_core/context_config.hpp"
#include "morv_core/deprecation.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/event.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/math.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/python_format.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/regex.hpp"
#include "morv_core/retry.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_core/tool.hpp"
#include "morv_core/unicode_case.hpp"
#include "morv_core/url_validation.hpp"
#include "morv_core/utf8.hpp"
#include "morv_core/utils.hpp"
