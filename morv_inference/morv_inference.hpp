// The public API of morv_inference in one include.
//
//   #include "morv_inference/morv_inference.hpp"
//
//   auto question = morv_inference::schema::Message::user("What is in this picture?");
//
// Package headers follow one rule: the header of a package folder is named
// after the folder and sits beside it (`morv_inference/schema.hpp` gathers
// `morv_inference/schema/`), and gathers the public headers of that folder
// only. Headers under an `internal/` folder are the library's own and are
// never gathered. This header gathers the package headers and the root
// modules; each package adds itself here.
#pragma once

#include "morv_inference/catalog.hpp"
#include "morv_inference/client_management.hpp"
#include "morv_inference/component.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/dm_invoker.hpp"
#include "morv_inference/exceptions.hpp"
#include "morv_inference/input_transformer.hpp"
#include "morv_inference/lm_invoker.hpp"
#include "morv_inference/model.hpp"
#include "morv_inference/observability.hpp"
#include "morv_inference/output_transformer.hpp"
#include "morv_inference/prompt_builder.hpp"
#include "morv_inference/prompt_formatter.hpp"
#include "morv_inference/request_processor.hpp"
#include "morv_inference/schema.hpp"
#include "morv_inference/schema/content_policy/content_policy.hpp"
#include "morv_inference/utils.hpp"
#include "morv_inference/version.hpp"
