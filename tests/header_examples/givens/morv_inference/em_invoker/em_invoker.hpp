/*
 * Shortens the schema namespace to `schema` and declares an invoker pointer that starts null.
 */
#pragma once

namespace schema = morv_inference::schema;
inline std::shared_ptr<morv_inference::em_invoker::BaseEMInvoker> invoker;
