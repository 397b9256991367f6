#pragma once

#include "morv_inference/dm_invoker/dm_invoker.hpp"

inline std::shared_ptr<morv_inference::dm_invoker::BaseDMInvoker> invoker;
inline morv_inference::schema::DMContent state;
inline morv_inference::schema::DMQuestions questions;
// What the application does with an answer.
inline void use(const std::string&, const std::vector<std::pair<std::string, double>>&) {}
