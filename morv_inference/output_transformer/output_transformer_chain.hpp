// An ordered list of output transformers applied as one unit.
//
// The chain is the streamer a provider call receives: it calls
// `mark_first_chunk()` for every raw chunk before emitting anything for it,
// and awaits `emit` for each stream event in stream order. Afterwards the
// invoker applies `transform` to the provider's output.
//
//   auto chain = OutputTransformerChain::from_configs(configs, emitter,
//                                                     [&] { trace.record_first_chunk(); });
//   chain.mark_first_chunk();                 // fires the callback, once
//   co_await chain.emit(ResponseEvent::content(id, "Hi"));
//   if (morv_core::Emission pending = chain.emit_content<ResponseEvent>(id, delta)) {
//     co_await pending.rest();               // only a handler that may suspend
//   }
//   chain.transform(output);
//
// Every transformer sees, in order, all events the ones before it produced;
// all transformers run before the first emission. `emit` without an event
// emitter throws ValueError "Event emitter must be set to emit events.";
// errors of a transformer, the emitter or the callback propagate unchanged,
// and the callback is cleared before it runs, so it never fires twice.
// `from_configs` builds fresh transformers from the records; a failing build
// propagates and makes no chain.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "morv_core/event_emitter.hpp"
#include "morv_inference/output_transformer/output_transformer.hpp"
#include "morv_inference/schema/events.hpp"

namespace morv_inference::output_transformer {

class OutputTransformerConfig;

class OutputTransformerChain {
 public:
  using FirstChunkCallback = std::function<void()>;

  explicit OutputTransformerChain(
      std::vector<std::shared_ptr<BaseOutputTransformer>> transformers,
      std::optional<morv_core::EventEmitter> event_emitter = std::nullopt,
      FirstChunkCallback first_chunk_callback = {});

  static OutputTransformerChain from_configs(
      const std::vector<OutputTransformerConfig>& configs,
      std::optional<morv_core::EventEmitter> event_emitter = std::nullopt,
      FirstChunkCallback first_chunk_callback = {});

  schema::LMOutput& transform(schema::LMOutput& output);
  boost::asio::awaitable<void> emit(EventPtr event);
  boost::asio::awaitable<void> emit(const morv_core::Event& event);
  // A record handed over whole moves into the shared event instead of being
  // copied; one seen through a base type is copied as above.
  template <class Record>
  requires std::derived_from<Record, morv_core::Event> boost::asio::awaitable<void> emit(
      Record&& event) {
    if (typeid(event) != typeid(Record)) {
      return emit(static_cast<const morv_core::Event&>(event));
    }
    return emit(EventPtr(std::make_shared<const Record>(std::move(event))));
  }
  // Emits `Record::content(id, text)`, the step a stream takes for every
  // delta; what is left to await is the emitter's (`EventEmitter::emit_now`).
  // With nothing to transform it, the chain keeps one record of each kind
  // and rewrites its id, text and time for every delta, so a stream of
  // deltas builds no record per delta and the text is copied into storage
  // the record keeps; a handler sees the record only while it runs, as with
  // any emission, and keeps a copy if it needs one. `text` is read before
  // this returns; the caller awaits what is left before its next emission.
  template <class Record>
  morv_core::Emission emit_content(const std::string& id, std::string_view text) {
    std::optional<Record>* kept = kept_record<Record>();
    if (kept == nullptr) [[unlikely]] {
      return emit_content_first<Record>(id, text);
    }
    rewrite_content(**kept, id, text);
    // The chain keeps its emitter, and so the handlers, for the whole call.
    return event_emitter->emit_now(**kept);
  }
  // After the first chunk, a flag test: the stream loop calls this for
  // every raw chunk.
  void mark_first_chunk() {
    if (first_chunk_callback_) [[unlikely]] {
      fire_first_chunk();
    }
  }

  std::vector<std::shared_ptr<BaseOutputTransformer>> transformers;
  std::optional<morv_core::EventEmitter> event_emitter;

 private:
  using ContentRecords =
      std::tuple<std::optional<schema::ResponseEvent>, std::optional<schema::ThinkingEvent>,
                 std::optional<schema::CodeEvent>>;

  // The record a delta rewrites: none with transformers or without an
  // emitter, or before the first delta of its kind made it. Everything else
  // takes the path out of line, so a delta's own path stays a few tests and
  // two calls.
  template <class Record>
  std::optional<Record>* kept_record() noexcept {
    if (!transformers.empty() || !event_emitter || !content_records_) [[unlikely]] {
      return nullptr;
    }
    std::optional<Record>& kept = std::get<std::optional<Record>>(*content_records_);
    return kept ? &kept : nullptr;
  }
  // `emit_content` where no record is kept for the delta: with transformers
  // or without an emitter, and for a call's first delta of each kind.
  template <class Record>
  [[gnu::noinline]] morv_core::Emission emit_content_first(const std::string& id,
                                                           std::string_view text) {
    if (!transformers.empty() || !event_emitter) {
      return morv_core::Emission(
          emit(EventPtr(std::make_shared<const Record>(Record::content(id, std::string(text))))));
    }
    // Made by the first delta: a call that streams nothing carries none.
    if (!content_records_) {
      content_records_ = std::make_unique<ContentRecords>();
    }
    std::optional<Record>& kept = std::get<std::optional<Record>>(*content_records_);
    kept.emplace(Record::content(id, std::string(text)));
    return event_emitter->emit_now(*kept);
  }
  // Rebuilds a kept content record for the next delta: its id (unless it
  // compares equal), its text (in the storage it keeps) and the moment, read
  // at the cost of the processor's time-stamp counter where it has an
  // invariant one.
  static void rewrite_content(schema::BlockBasedEvent& record, const std::string& id,
                              std::string_view text);
  void fire_first_chunk();

  FirstChunkCallback first_chunk_callback_;
  std::unique_ptr<ContentRecords> content_records_;
};

}  // namespace morv_inference::output_transformer
