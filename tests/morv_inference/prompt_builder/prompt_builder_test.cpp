/*
 * Drives PromptBuilder from creation to finished message lists. `create` checks the templates and
 * options up front; `format` then merges defaults with the given values, checks keys and history,
 * and returns the system message, the history and the user message in that order. Failures are
 * compared by their exact text, and surplus keys through captured log records, since they only
 * cause a warning.
 */
#include "morv_inference/prompt_builder/prompt_builder.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"

namespace morv_inference::prompt_builder {
namespace {

using morv_core::Json;
using morv_core::LogLevel;
using schema::Message;
using schema::MessageRole;

std::string text_of(const Message& message, std::size_t index = 0) {
  return std::get<std::string>(message.contents.at(index));
}

// Only a ValueError becomes text; any other exception type escapes and fails the test.
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const morv_core::ValueError& error) {
    return error.what();
  }
  return "<no error>";
}

TEST(PromptBuilderTest, NeedsATemplate) {
  const char* expected = "At least one of `system_template` or `user_template` must be provided.";
  EXPECT_EQ(error_of([] { PromptBuilder::create(); }), expected);
  PromptBuilderOptions jinja;
  jinja.use_jinja = true;
  // The environment name is invalid too, yet the missing-template error is the one reported, so
  // the templates are checked before the environment.
  jinja.jinja_env = std::string("not an environment");
  EXPECT_EQ(error_of([&] { PromptBuilder::create("", "", jinja); }), expected);
}

TEST(PromptBuilderTest, JinjaEnvironmentIsExaminedOnlyForJinja) {
  PromptBuilderOptions options;
  options.jinja_env = std::string("not an environment");
  // Without `use_jinja` the bad environment name is never looked at, so creation succeeds;
  // switching the flag on makes the same options fail.
  EXPECT_NO_THROW(PromptBuilder::create("", "{q}", options));
  options.use_jinja = true;
  EXPECT_EQ(error_of([&] { PromptBuilder::create("", "{q}", options); }),
            "Invalid Jinja environment: not an environment");
}

TEST(PromptBuilderTest, FormatsSystemHistoryAndUser) {
  // `role` appears in both templates and has a default, while `query` appears in one and has none.
  // The key set is the union of both templates, and a default does not remove a key from it.
  auto builder =
      PromptBuilder::create("Talk like a {role}.", "{query} ({role})", Json{{"role", "pirate"}});
  EXPECT_EQ(builder->prompt_key_set(), (std::set<std::string>{"role", "query"}));
  std::vector<Message> history = {Message::user("Hi"), Message::assistant("Arr")};
  std::vector<schema::MessageContent> extra = {std::string("extra")};
  // The extra contents join the final user message after its rendered text, which is why four
  // messages come back and the last has two contents.
  auto messages = builder->format({{"query", "Where?"}}, history, extra);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].role, MessageRole::kSystem);
  EXPECT_EQ(text_of(messages[0]), "Talk like a pirate.");
  EXPECT_EQ(messages[1], Message::user("Hi"));
  EXPECT_EQ(messages[2], Message::assistant("Arr"));
  EXPECT_EQ(messages[3].role, MessageRole::kUser);
  EXPECT_EQ(messages[3].contents.size(), 2u);
  EXPECT_EQ(text_of(messages[3]), "Where? (pirate)");
  EXPECT_EQ(text_of(messages[3], 1), "extra");

  // A value given to the call takes precedence over the default for the same key.
  auto overridden = builder->format({{"query", "q"}, {"role", "poet"}});
  EXPECT_EQ(text_of(overridden[0]), "Talk like a poet.");
}

TEST(PromptBuilderTest, OneTemplateOnly) {
  std::vector<Message> history = {Message::user("u"), Message::assistant("a")};
  auto user_only = PromptBuilder::create("", "{q}")->format({{"q", "x"}}, history);
  ASSERT_EQ(user_only.size(), 3u);
  EXPECT_EQ(user_only[2].role, MessageRole::kUser);

  // Without a user template there is no user message to carry the extra content, so "dropped"
  // vanishes. Null values are accepted, and the result is the system message plus the two history
  // messages, three in all.
  auto system_only = PromptBuilder::create("sys")->format(
      nullptr, history, std::vector<schema::MessageContent>{std::string("dropped")});
  ASSERT_EQ(system_only.size(), 3u);
  EXPECT_EQ(system_only[0].role, MessageRole::kSystem);
  EXPECT_EQ(system_only[0].contents.size(), 1u);
  EXPECT_EQ(system_only[2], Message::assistant("a"));
}

TEST(PromptBuilderTest, ReportsMissingKeysAndWarnsOfExtraOnes) {
  auto builder = PromptBuilder::create("{a}", "{b}", Json{{"unused_default", "x"}});
  // Missing keys are an error, listed in sorted order; a default for an unrelated key does not
  // help.
  EXPECT_EQ(error_of([&] { builder->format({{"a", 1}}); }), "Missing required keys: {'b'}");
  EXPECT_EQ(error_of([&] { builder->format(); }), "Missing required keys: {'a', 'b'}");

  // Capturing starts after the failing calls, so the records come from the two successful ones
  // alone.
  morv_core::LogCapture capture;
  builder->format({{"a", 1}, {"b", 2}, {"extra", 3}});
  builder->format({{"a", 1}, {"b", 2}});
  auto warnings = capture.messages(LogLevel::kWarning);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "Ignoring extra keys: {'extra', 'unused_default'}");
  // A default that no template uses counts as an extra key on each call, so even a call with
  // exactly the needed values warns.
  EXPECT_EQ(warnings[1], "Ignoring extra keys: {'unused_default'}");
  EXPECT_EQ(capture.records()[0].logger, "PromptBuilder");
}

TEST(PromptBuilderTest, ValidatesHistory) {
  auto builder = PromptBuilder::create("", "{q}");
  Json values = {{"q", "x"}};
  // An empty history has an even length and is accepted, leaving just the user message.
  EXPECT_EQ(builder->format(values, std::vector<Message>{}).size(), 1u);
  std::vector<Message> odd = {Message::user("u")};
  EXPECT_EQ(
      error_of([&] { builder->format(values, odd); }),
      "History must contain an even number of messages. Invalid history: [" + odd[0].repr() + "]");
  // These histories have an even length, so they pass the count check and reach the role check.
  // The last one starts with a valid pair and fails on its second, which shows that the check goes
  // beyond the first two messages.
  for (const auto& history : std::vector<std::vector<Message>>{
           {Message::assistant("a"), Message::user("u")},
           {Message::system("s"), Message::assistant("a")},
           {Message::user("u"), Message::assistant("a"), Message::user("u"), Message::user("u")}}) {
    EXPECT_TRUE(error_of([&] { builder->format(values, history); })
                    .starts_with("History roles must alternate between user and assistant "
                                 "messages. Invalid history: [Message(role="));
  }
}

TEST(PromptBuilderTest, AppliesTheHistoryFormatter) {
  PromptBuilderOptions options;
  // The formatter is given as JSON settings and applied to the history. With no system template,
  // the first message returned is the history's user message.
  options.history_formatter = Json{{"prefix_user_message", "U: "}};
  auto builder = PromptBuilder::create("", "{q}", options);
  auto messages = builder->format(
      {{"q", "x"}}, std::vector<Message>{Message::user("hi"), Message::assistant("yo")});
  EXPECT_EQ(text_of(messages[0]), "U: hi");
  // Bad formatter settings are refused when the builder is created, not at the first `format`; the
  // exception type is left open.
  options.history_formatter = Json{{"prefix_user_message", 3}};
  EXPECT_ANY_THROW(PromptBuilder::create("", "{q}", options));
}

TEST(PromptBuilderTest, RendersTemplatesInTheSandboxedLanguage) {
  PromptBuilderOptions options;
  options.use_jinja = true;
  options.key_defaults = Json{{"role", "pirate"}};
  auto builder =
      PromptBuilder::create("Talk like a {role}.",
                            "{% for item in items %}{item}{% if not loop.last %}, {% endif %}"
                            "{% endfor %}",
                            options);
  // The loop variable `item` and Jinja's own `loop` are not reported as keys, so callers are asked
  // for `items` and `role` only.
  EXPECT_EQ(builder->prompt_key_set(), (std::set<std::string>{"items", "role"}));
  auto messages = builder->format({{"items", {"a", "b"}}});
  EXPECT_EQ(text_of(messages[0]), "Talk like a pirate.");
  EXPECT_EQ(text_of(messages[1]), "a, b");
}

TEST(PromptBuilderTest, OptionsFromKeywordArguments) {
  morv_core::Kwargs kwargs{
      {"key_defaults", {{"role", "x"}}}, {"use_jinja", true}, {"jinja_env", "restricted"}};
  auto options = PromptBuilderOptions::from_kwargs(kwargs);
  EXPECT_TRUE(options.use_jinja);
  EXPECT_EQ(options.key_defaults, (Json{{"role", "x"}}));
  // The templates are separate arguments of `create`, so a template passed among the options is an
  // unknown keyword and raises TypeError.
  EXPECT_THROW(PromptBuilderOptions::from_kwargs(morv_core::Kwargs{{"system_template", "x"}}),
               morv_core::TypeError);
}

}  // namespace
}  // namespace morv_inference::prompt_builder
