/*
 * Assembles streamed tool calls, holding at most one open call in `id_` and `call_`. `take` passes
 * the pieces of registered tools to `take_piece`, which extends the open call or closes it and
 * starts the next. The caller must end with `flush`, or the last call is lost.
 */
#include "morv_inference/lm_invoker/internal/xai/stream.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/wire/xai.hpp"

namespace morv_inference::lm_invoker::internal::xai {

using morv_inference::internal::key;
using morv_inference::internal::optional_member;
using morv_inference::internal::optional_text;
using morv_inference::internal::optional_text_view;

namespace {

namespace wx = wire::xai;
using morv_core::Json;

// The choices' lists of tool-call pieces that hold at least one piece, read
// in place: the step runs for every chunk.
template <class Visit>
void for_each_call_list(const Json& chunk, Visit visit) {
  const Json& choices = optional_member(chunk, wx::Field::CHOICES);
  if (!choices.is_array()) {
    return;
  }
  for (const auto& choice : choices) {
    const Json& calls = optional_member(choice, wx::Key::TOOL_CALLS);
    if (calls.is_array() && !calls.empty()) {
      visit(calls);
    }
  }
}

}  // namespace

// Does not look at whether the tools are registered, so `take` may add nothing for a chunk that
// passes this test.
bool carries_tool_calls(const Json& chunk) {
  bool found = false;
  for_each_call_list(chunk, [&](const Json&) { found = true; });
  return found;
}

void StreamToolCalls::take(const Json& chunk, const TranslatorContext& context,
                           schema::LMOutput& output) {
  for_each_call_list(chunk, [&](const Json& calls) {
    for (const auto& call : calls) {
      if (is_registered(call, context)) {
        take_piece(call, output);
      }
    }
  });
}

void StreamToolCalls::take_piece(const Json& call, schema::LMOutput& output) {
  const std::string_view id = optional_text_view(call, wx::Key::ID);
  const Json& function = optional_member(call, wx::Key::FUNCTION);
  const std::string_view piece = optional_text_view(function, wx::Key::ARGUMENTS);
  // The null check matters for a piece without an id: its empty id equals the empty `id_` that
  // `flush` leaves, though no call is open. Pieces `{"x":` and `1}` under one id add up to
  // `{"x":1}`; the name comes from the first piece alone.
  if (!call_.is_null() && id == id_) {
    call_[key(wx::Key::FUNCTION)][key(wx::Key::ARGUMENTS)].get_ref<std::string&>() += piece;
    return;
  }
  // Must come before the new id is stored, since it clears `id_`.
  flush(output);
  id_ = id;
  call_ = Json{{key(wx::Key::ID), id_},
               {key(wx::Key::FUNCTION),
                {{key(wx::Key::NAME), optional_text(function, wx::Key::NAME)},
                 {key(wx::Key::ARGUMENTS), std::string(piece)}}}};
}

void StreamToolCalls::leave(schema::LMOutput& output) {
  if (call_.is_null()) {
    return;
  }
  // Parsing serves only as a test for completeness and its result is dropped. Empty arguments fail
  // it too, so such a call stays open.
  try {
    morv_core::parse_json(
        call_[key(wx::Key::FUNCTION)][key(wx::Key::ARGUMENTS)].get_ref<std::string&>());
  } catch (const morv_core::JSONDecodeError&) {
    return;
  }
  flush(output);
}

void StreamToolCalls::flush(schema::LMOutput& output) {
  if (!call_.is_null()) {
    output.add_tool_call(tool_call_from(call_));
  }
  // The reset makes a second `flush` add nothing.
  id_.clear();
  call_ = Json();
}

}  // namespace morv_inference::lm_invoker::internal::xai
