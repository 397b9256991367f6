/*
 * Time is a plain integer starting at 0, so examples need not read a clock.
 */
#pragma once

using morv_inference::lm_invoker::DatasaurJWEConfig;
extern const DatasaurJWEConfig config;
inline std::int64_t now_seconds = 0;
