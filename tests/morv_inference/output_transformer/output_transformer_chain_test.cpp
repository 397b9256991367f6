/*
 * Exercises output transformers on events and on finished outputs, first one at a time and then
 * linked in a chain. Two small test transformers drive most cases: one replaces events according
 * to a table and logs what it is given, the other drops, doubles or fails on an item chosen by
 * position. Events go from emit through the transformers to the handlers of an emitter, where a
 * collecting handler keeps them for comparison. Whole outputs go through transform, which edits
 * the object it is given. Later tests cover content deltas, whose record the chain reuses, and the
 * first chunk callback.
 */
#include "morv_inference/output_transformer/output_transformer_chain.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "morv_inference/output_transformer/identity_output_transformer.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::output_transformer {
namespace {

using morv_core::Event;
using morv_core::Json;
using schema::LMOutput;
using schema::LMOutputItem;

// Events built here all carry the same value and set no id, so tests that use them tell events
// apart by type alone.
EventPtr event(const std::string& type) {
  return share_event(Event(Json(""), type));
}

// One content delta as a stream emits it: what the emitter leaves is awaited.
template <class Record>
boost::asio::awaitable<void> content(OutputTransformerChain& chain, std::string id,
                                     std::string text) {
  // An emission that converts to false has nothing left to await. The id and text are by-value
  // parameters, so they live in the coroutine frame for as long as the awaited rest may need them.
  if (morv_core::Emission pending = chain.emit_content<Record>(id, text)) {
    co_await pending.rest();
  }
}

// Notes each record's id and text after a post, so the stream moves on
// while it waits.
class PostingHandler final : public morv_core::EventHandler {
 public:
  boost::asio::awaitable<void> handle(const Event& event) override {
    // The handler gives up control here and reads the event only after it resumes. A record
    // overwritten too early would therefore be noted with the next delta's id or text.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
    // An event with id "id-a" and text "a" is noted as "id-a:a". The value has to be a JSON
    // string, because get<std::string> throws on other kinds.
    seen.push_back(event.id.value_or("") + ":" + event.value.get<std::string>());
  }
  std::vector<std::string> seen;
};

// Maps each event type to the types it becomes; records what it saw.
class Rewriter : public IdentityOutputTransformer {
 public:
  // The log is borrowed, so the vector must outlive the transformer. Several rewriters may share
  // one log, which then shows the order of calls across them.
  Rewriter(std::map<std::string, std::vector<std::string>> rules, std::vector<std::string>* seen)
      : rules_(std::move(rules)), seen_(seen) {}

 protected:
  EventList do_transform_event(const EventPtr& in) override {
    // Logged before the rule lookup, so an event that ends up dropped still leaves a trace.
    seen_->push_back(in->type);
    auto rule = rules_.find(in->type);
    if (rule == rules_.end()) {
      // Without a rule the same pointer is handed on, which keeps the event's id, value and class.
      return {in};
    }
    // A rule with no target types leaves this list empty, and the event vanishes. Otherwise the
    // replacements are new events that take nothing over from the incoming one.
    EventList out;
    for (const std::string& type : rule->second) {
      out.push_back(event(type));
    }
    return out;
  }

 private:
  std::map<std::string, std::vector<std::string>> rules_;
  std::vector<std::string>* seen_;
};

// Drops the item at `drop`, doubles the item at `split`, throws at `fail`.
class ItemEditor : public IdentityOutputTransformer {
 public:
  // Positions count from 0, so -1 matches no item and switches that action off.
  ItemEditor(int drop, int split, int fail = -1) : drop_(drop), split_(split), fail_(fail) {}

 protected:
  std::vector<LMOutputItem> do_transform_output_item(const LMOutputItem& item) override {
    // The count runs on across calls and is never reset, so each editor instance fits just one
    // transform; a second one would start at a later position.
    const int index = index_++;
    // Failing is tested before dropping, and dropping before doubling, so the earlier action wins
    // when two are given the same position.
    if (index == fail_) {
      throw std::runtime_error("hook failed");
    }
    if (index == drop_) {
      return {};
    }
    if (index == split_) {
      // The original stays in front of its copy: doubling "a" in a, b, c gives a, copy, b, c.
      return {item, LMOutputItem::create(std::string("text"), std::string("copy"))};
    }
    return {item};
  }

 private:
  int drop_, split_, fail_, index_ = 0;
};

std::vector<std::string> texts(const LMOutput& output) {
  return output.texts();
}

LMOutput three_texts() {
  LMOutput output;
  output.add_text("a").add_text("b").add_text("c");
  // Metadata gives the tests something outside the item list that replacing items has to leave
  // alone.
  output.metadata = Json{{"k", 1}};
  return output;
}

TEST(BaseOutputTransformer, TransformReplacesItemsInPlace) {
  LMOutput output = three_texts();
  ItemEditor dropper(1, -1);
  // Comparing addresses shows that transform returns the caller's own object and not a changed
  // copy.
  EXPECT_EQ(&dropper.transform(output), &output);
  EXPECT_EQ(texts(output), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(output.metadata, (Json{{"k", 1}}));

  LMOutput split = three_texts();
  ItemEditor splitter(-1, 0);
  splitter.transform(split);
  EXPECT_EQ(texts(split), (std::vector<std::string>{"a", "copy", "b", "c"}));
}

TEST(BaseOutputTransformer, FailingHookLeavesItemsUnchanged) {
  LMOutput output = three_texts();
  // Position 0 is doubled and position 1 kept before position 2 throws. The untouched list
  // afterwards shows that results must be gathered aside and swapped in only once every hook has
  // returned.
  ItemEditor failing(-1, 0, 2);
  EXPECT_THROW(failing.transform(output), std::runtime_error);
  EXPECT_EQ(texts(output), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(BaseOutputTransformer, EmitNeedsAnEmitterAndEmitsEveryResultInOrder) {
  std::vector<std::string> seen;
  Rewriter without({{"x", {}}}, &seen);
  EXPECT_EQ(morv_test::value_error_of([&] { morv_test::run(without.emit(event("x"))); }),
            "Event emitter must be set to emit events.");
  // The empty log shows that the emitter is checked before the hook runs, so a failed emit has no
  // side effect on the transformer.
  EXPECT_TRUE(seen.empty());

  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  Rewriter with({{"x", {"a", "b", "c"}}, {"drop", {}}}, &seen);
  with.event_emitter = morv_core::EventEmitter({collector});
  morv_test::run(with.emit(event("x")));
  // The rule for this type has no targets, so the emit succeeds without adding to the three
  // collected types.
  morv_test::run(with.emit(event("drop")));
  EXPECT_EQ(collector->types(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(IdentityOutputTransformer, KeepsTheSameEventAndItems) {
  IdentityOutputTransformer identity;
  const EventPtr in = event("response");
  const EventList out = identity.transform_event(in);
  ASSERT_EQ(out.size(), 1u);
  // Pointer equality: the event is passed on itself and not copied.
  EXPECT_EQ(out[0], in);
  LMOutput output = three_texts();
  output.duration = 1.5;
  EXPECT_EQ(&identity.transform(output), &output);
  EXPECT_EQ(texts(output), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(output.duration, 1.5);
}

TEST(OutputTransformerChain, EveryTransformerSeesAllEventsBeforeAnyIsEmitted) {
  std::vector<std::string> seen;
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  std::vector<std::string> emitted_when_second_ran;
  auto first = std::make_shared<Rewriter>(
      std::map<std::string, std::vector<std::string>>{{"in", {"a", "b"}}, {"gone", {}}}, &seen);
  auto second = std::make_shared<Rewriter>(
      std::map<std::string, std::vector<std::string>>{{"a", {"x"}}, {"b", {"y", "z"}}}, &seen);
  OutputTransformerChain chain({first, second}, morv_core::EventEmitter({collector}));
  // The first transformer turns "in" into a and b. The second turns a into x, and b into y and z,
  // so the handler gets x, y, z. The shared log reads in, a, b because the second is fed the first
  // one's results and never sees "in".
  morv_test::run(chain.emit(event("in")));
  EXPECT_EQ(collector->types(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"in", "a", "b"}));

  seen.clear();
  // The first transformer returns nothing for this type, so the second is not called and the log
  // holds one entry. The collector still has its three events from before.
  morv_test::run(chain.emit(event("gone")));
  EXPECT_EQ(seen, (std::vector<std::string>{"gone"}));
  EXPECT_EQ(collector->types().size(), 3u);
}

TEST(OutputTransformerChain, WithoutTransformersPassesEverythingThrough) {
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  OutputTransformerChain chain({}, morv_core::EventEmitter({collector}));
  morv_test::run(chain.emit(Event(Json("hi"), "response")));
  ASSERT_EQ(collector->events().size(), 1u);
  EXPECT_EQ(collector->events()[0]->value, Json("hi"));
  LMOutput output = three_texts();
  EXPECT_EQ(&chain.transform(output), &output);
  EXPECT_EQ(texts(output), (std::vector<std::string>{"a", "b", "c"}));
}

// The chain rewrites one record per kind for content deltas: every handler
// must still see each delta's own id, text and class, and a copy it keeps
// must not change with the next delta.
TEST(OutputTransformerChain, ContentDeltasKeepTheirOwnValuesWhenTheRecordIsReused) {
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  OutputTransformerChain plain({}, morv_core::EventEmitter({collector}));
  const std::string long_id(36, 'a');
  morv_test::run(content<schema::ResponseEvent>(plain, long_id, "Hello"));
  morv_test::run(content<schema::ThinkingEvent>(plain, "t1", "hmm"));
  // The response text goes from 5 characters to 100 and then to none, while the id shrinks from 36
  // characters to 2 in the last step. Leftovers from an earlier delta would show up in the
  // comparison below.
  morv_test::run(content<schema::ResponseEvent>(plain, long_id, std::string(100, 'x')));
  morv_test::run(content<schema::ResponseEvent>(plain, "b2", ""));
  std::vector<std::string> seen;
  // This chain has a transformer without rules, so the delta takes the path through a hook and
  // must still arrive as its own class. It shares the collector, which makes it the fifth event.
  OutputTransformerChain rewriting(
      {std::make_shared<Rewriter>(std::map<std::string, std::vector<std::string>>{}, &seen)},
      morv_core::EventEmitter({collector}));
  morv_test::run(content<schema::CodeEvent>(rewriting, "c1", "print(1)"));
  const auto events = collector->events();
  ASSERT_EQ(events.size(), 5u);
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> expected = {
      {"ResponseEvent", long_id, "Hello", "response"},
      {"ThinkingEvent", "t1", "hmm", "thinking"},
      {"ResponseEvent", long_id, std::string(100, 'x'), "response"},
      {"ResponseEvent", "b2", "", "response"},
      {"CodeEvent", "c1", "print(1)", "code"}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& [class_name, id, text, type] = expected[i];
    EXPECT_EQ(events[i]->class_name(), class_name) << i;
    EXPECT_EQ(events[i]->id, id) << i;
    EXPECT_EQ(events[i]->value, Json(text)) << i;
    EXPECT_EQ(events[i]->type, type) << i;
    EXPECT_EQ(events[i]->metadata, Json::object()) << i;
  }
  // Both events are response deltas. Equal times are allowed, since the clock need not advance
  // between two quick emits.
  EXPECT_LE(events[0]->timestamp, events[2]->timestamp);
  EXPECT_EQ(seen, (std::vector<std::string>{"code"}));
  OutputTransformerChain empty({});
  // Deltas need an emitter just as other events do, even when there are no transformers.
  EXPECT_THROW(morv_test::run(content<schema::ResponseEvent>(empty, "x", "y")),
               morv_core::ValueError);
}

// The kept record is rewritten for the next delta only after a handler that
// suspends is done with it, whichever handlers come before and after it.
TEST(OutputTransformerChain, ContentDeltasReachASuspendingHandlerUnchanged) {
  // Both handler orders are run, because the synchronous collector may sit on either side of the
  // point where the posting handler suspends.
  for (bool sync_first : {false, true}) {
    auto collector = std::make_shared<morv_core::CollectingEventHandler>();
    auto posting = std::make_shared<PostingHandler>();
    morv_core::EventEmitter emitter;
    if (sync_first) {
      emitter.add_handler(collector);
    }
    emitter.add_handler(posting);
    if (!sync_first) {
      emitter.add_handler(collector);
    }
    OutputTransformerChain chain({}, emitter);
    // The coroutine reads its captures through the closure, which is a temporary. It lives until
    // the end of this full expression, and so until run has returned.
    morv_test::run([&]() -> boost::asio::awaitable<void> {
      static constexpr const char* kTexts[] = {"a", "bb", "ccc"};
      for (const char* text : kTexts) {
        // Awaiting each delta before emitting the next is what gives the suspended handler time to
        // finish with the record.
        co_await content<schema::ResponseEvent>(chain, std::string("id-") + text, text);
      }
    }());
    EXPECT_EQ(posting->seen, (std::vector<std::string>{"id-a:a", "id-bb:bb", "id-ccc:ccc"}))
        << sync_first;
    ASSERT_EQ(collector->events().size(), 3u) << sync_first;
    EXPECT_EQ(collector->events()[2]->value, Json("ccc")) << sync_first;
  }
}

// A kept record takes every change of id, including ids of equal length and
// a kind of another record emitted in between.
TEST(OutputTransformerChain, ContentDeltasCarryTheBlockIdAsSetLast) {
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  OutputTransformerChain chain({}, morv_core::EventEmitter({collector}));
  const std::string first(36, 'a');
  // Both ids have 36 characters and differ only in content, so a comparison by length alone would
  // miss the change at "3".
  const std::string second(36, 'b');
  const auto delta = [&](const std::string& id, const char* text) {
    morv_test::run(content<schema::ResponseEvent>(chain, id, text));
  };
  delta(first, "1");
  delta(first, "2");
  delta(second, "3");
  delta("t", "4");
  delta(second, "5");
  // The thinking delta takes the same id as the response deltas around it. Delta "7" then has to
  // keep that id, while "8" has to move the thinking record from the second id to the first.
  morv_test::run(content<schema::ThinkingEvent>(chain, second, "6"));
  delta(second, "7");
  morv_test::run(content<schema::ThinkingEvent>(chain, first, "8"));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {first, "1"},  {first, "2"},  {second, "3"}, {"t", "4"},
      {second, "5"}, {second, "6"}, {second, "7"}, {first, "8"}};
  const auto events = collector->events();
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]->id, expected[i].first) << i;
    EXPECT_EQ(events[i]->value, Json(expected[i].second)) << i;
  }
  EXPECT_EQ(events[5]->type, "thinking");
  EXPECT_EQ(events[7]->type, "thinking");
}

TEST(OutputTransformerChain, AnAwaitableOutlivesTheTemporaryEventItWasGiven) {
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  OutputTransformerChain chain({}, morv_core::EventEmitter({collector}));
  // The temporary event is destroyed at the end of this statement, before run is given the
  // awaitable. The awaitable must therefore own whatever it reads later.
  auto pending = chain.emit(Event(Json("late"), "response"));
  morv_test::run(std::move(pending));
  ASSERT_EQ(collector->events().size(), 1u);
  EXPECT_EQ(collector->events()[0]->value, Json("late"));
}

TEST(OutputTransformerChain, EmitWithoutEmitterFailsBeforeAnyTransformer) {
  std::vector<std::string> seen;
  OutputTransformerChain chain(
      {std::make_shared<Rewriter>(std::map<std::string, std::vector<std::string>>{}, &seen)});
  EXPECT_EQ(morv_test::value_error_of([&] { morv_test::run(chain.emit(event("x"))); }),
            "Event emitter must be set to emit events.");
  // Nothing was logged, so the emitter check comes ahead of the first transformer and not after
  // the last.
  EXPECT_TRUE(seen.empty());
  OutputTransformerChain empty({});
  EXPECT_THROW(morv_test::run(empty.emit(event("x"))), morv_core::ValueError);
  LMOutput output = three_texts();
  // Transforming a whole output needs no emitter, so the same chain still works here.
  EXPECT_EQ(&chain.transform(output), &output);
}

TEST(OutputTransformerChain, FirstChunkMarkFiresOnceEvenWhenItThrows) {
  int calls = 0;
  OutputTransformerChain counting({}, std::nullopt, [&] { ++calls; });
  counting.mark_first_chunk();
  counting.mark_first_chunk();
  counting.mark_first_chunk();
  EXPECT_EQ(calls, 1);

  OutputTransformerChain silent({});
  // With no callback set, the mark does nothing and must not throw.
  silent.mark_first_chunk();

  OutputTransformerChain throwing({}, std::nullopt, [&] {
    ++calls;
    throw std::runtime_error("callback");
  });
  EXPECT_THROW(throwing.mark_first_chunk(), std::runtime_error);
  // The exception reached the caller, yet the mark counts as used. The counter goes from 1 to 2
  // with the throwing call and stays there.
  throwing.mark_first_chunk();
  EXPECT_EQ(calls, 2);
}

TEST(OutputTransformerChain, TransformRunsTransformersInOrder) {
  LMOutput output = three_texts();
  // The first editor removes "a", so position 0 for the second one is "b", which gets the copy. In
  // the reverse order the result would be copy, b, c.
  OutputTransformerChain chain(
      {std::make_shared<ItemEditor>(0, -1), std::make_shared<ItemEditor>(-1, 0)});
  EXPECT_EQ(&chain.transform(output), &output);
  EXPECT_EQ(texts(output), (std::vector<std::string>{"b", "copy", "c"}));
}

}  // namespace
}  // namespace morv_inference::output_transformer
