#include "morv_inference/output_transformer/output_transformer_chain.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_inference/internal/event_clock.hpp"
#include "morv_inference/output_transformer/output_transformer_config.hpp"

namespace morv_inference::output_transformer {

OutputTransformerChain::OutputTransformerChain(
    std::vector<std::shared_ptr<BaseOutputTransformer>> transformers,
    std::optional<morv_core::EventEmitter> event_emitter, FirstChunkCallback first_chunk_callback)
    : transformers(std::move(transformers)),
      event_emitter(std::move(event_emitter)),
      first_chunk_callback_(std::move(first_chunk_callback)) {}

OutputTransformerChain OutputTransformerChain::from_configs(
    const std::vector<OutputTransformerConfig>& configs,
    std::optional<morv_core::EventEmitter> event_emitter, FirstChunkCallback first_chunk_callback) {
  std::vector<std::shared_ptr<BaseOutputTransformer>> built;
  built.reserve(configs.size());
  for (const OutputTransformerConfig& config : configs) {
    built.push_back(config.build());
  }
  return OutputTransformerChain(std::move(built), std::move(event_emitter),
                                std::move(first_chunk_callback));
}

schema::LMOutput& OutputTransformerChain::transform(schema::LMOutput& output) {
  schema::LMOutput* current = &output;
  for (const auto& transformer : transformers) {
    current = &transformer->transform(*current);
  }
  return *current;
}

boost::asio::awaitable<void> OutputTransformerChain::emit(EventPtr event) {
  if (!event_emitter) {
    throw morv_core::ValueError("Event emitter must be set to emit events.");
  }
  if (transformers.empty()) {
    if (morv_core::Emission pending = event_emitter->emit_now(*event)) {
      co_await pending.rest();
    }
    co_return;
  }
  EventList current{std::move(event)};
  for (const auto& transformer : transformers) {
    EventList next;
    for (const EventPtr& item : current) {
      for (EventPtr& result : transformer->transform_event(item)) {
        next.push_back(std::move(result));
      }
    }
    current = std::move(next);
  }
  for (const EventPtr& result : current) {
    if (morv_core::Emission pending = event_emitter->emit_now(*result)) {
      co_await pending.rest();
    }
  }
}

// Copies the event before returning, so the awaitable never refers to the
// caller's (often temporary) record.
boost::asio::awaitable<void> OutputTransformerChain::emit(const morv_core::Event& event) {
  return emit(share_event(event));
}

void OutputTransformerChain::rewrite_content(schema::BlockBasedEvent& record, const std::string& id,
                                             std::string_view text) {
  if (record.id != id) {
    record.id = id;
  }
  // A kept record's value is always text: `Record::content` made it and
  // handlers see it const. Its string is taken without the checked
  // accessor's call (which costs a call a delta), but a record that broke
  // that rule still goes to the accessor, which raises its type error,
  // rather than being written through a null pointer. The delta is appended
  // to the emptied text: the storage is the record's own, which the caller's
  // delta does not share, so the general replace's checks are spared.
  if (!record.value.is_string()) [[unlikely]] {
    record.value.get_ref<std::string&>();
  }
  std::string& value = *record.value.get_ptr<std::string*>();
  value.clear();
  value.append(text);
  record.timestamp = internal::event_clock_now();
}

void OutputTransformerChain::fire_first_chunk() {
  // Cleared before the call, so a callback that throws still fires only once.
  FirstChunkCallback callback = std::exchange(first_chunk_callback_, nullptr);
  callback();
}

}  // namespace morv_inference::output_transformer
