#pragma once

#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/google_lm_invoker.hpp"
#include "tests/header_examples/lm_translator.hpp"

using boost::asio::awaitable;
using morv_inference::schema::AttachmentPtr;
using morv_inference::schema::attachment::Attachment;

// The example's invoker is a Google one, for its upload configuration.
inline std::shared_ptr<morv_inference::lm_invoker::GoogleLMInvoker> invoker;
inline morv_core::Logger logger = morv_core::LoggerManager().get_logger("example");
// The application's upload through the Files API.
awaitable<AttachmentPtr> upload_to_files(const Attachment& attachment);
