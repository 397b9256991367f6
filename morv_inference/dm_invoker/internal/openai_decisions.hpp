// The request and answer translation of `OpenAIDMInvoker`: decision records to
// the Decisions API's JSON and back. Pure functions of their arguments.
//
// Requests: the state becomes one user message of "input_text" and
// "input_image" parts; each question an object with "name", "type" and
// "instructions", plus "choices" ({"value", "description"?}) or "levels"
// ({"label"}). Answers: "predicate" becomes a noul answer, "choice" and
// "score" their answers with probabilities (a score's entries also give its
// legend), "refusal" a refusal. Every refusal of a value names it in a
// `morv_core::ValueError`, `morv_core::TypeError` or the answer record's
// `ValidationError`.
#pragma once

#include <optional>
#include <string>

#include "morv_core/json.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/dm_input.hpp"
#include "morv_inference/schema/dm_output.hpp"
#include "morv_inference/schema/token_usage.hpp"

namespace morv_inference::dm_invoker::internal::openai_decisions {

morv_core::Json format_state(const schema::DMContent& state);
morv_core::Json format_text(const std::string& content);
morv_core::Json format_attachment(const schema::attachment::Attachment& content);
morv_core::Json format_question(const std::string& name, const schema::DMQuestion& question);

// The body of one `decisions.create`: "model", "input", "questions", then
// every hyperparameter under its own name. TypeError for a hyperparameter
// that would replace one of the first three.
morv_core::Json request_params(const std::string& model, morv_core::Json input,
                               morv_core::Json questions, const morv_core::Json& hyperparameters);

schema::DMAnswers process_answers(const morv_core::Json& response);
schema::DMAnswer process_answer(const morv_core::Json& answer);
std::optional<schema::TokenUsage> process_usage(const morv_core::Json& response);

}  // namespace morv_inference::dm_invoker::internal::openai_decisions
