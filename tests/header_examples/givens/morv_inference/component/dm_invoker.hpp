#pragma once

using morv_core::Kwargs;
using morv_inference::request_processor::ModelIdInput;
// The application's own way to build a decision invoker.
std::shared_ptr<morv_inference::dm_invoker::BaseDMInvoker> my_dm_invoker(const ModelIdInput&,
                                                                         const Json&,
                                                                         const Kwargs&);
