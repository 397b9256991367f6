/*
 * Reads deprecated model constants and checks what each read logs. A LogCapture opened before the
 * reads collects the records, and the tests compare their logger, level and text. Which constants
 * have already warned is remembered in state that outlives a single test, so the fixture clears it
 * before each one; otherwise an earlier read could swallow the warning a later test expects. Plain
 * constants are tested outside the fixture.
 */
#include "morv_inference/model/deprecated.hpp"

#include <gtest/gtest.h>

#include <string>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/model.hpp"

namespace {

using morv_core::LogCapture;
using morv_core::LogLevel;
using morv_inference::model::AnthropicLM;
using morv_inference::model::Deprecated;
using morv_inference::model::GoogleEM;
using morv_inference::model::JinaEM;
using morv_inference::model::XAILM;

class DeprecatedMembers : public ::testing::Test {
 protected:
  void SetUp() override { Deprecated::reset_warnings(); }
};

TEST_F(DeprecatedMembers, WarnOnceUnderTheCatalogModule) {
  LogCapture capture;
  // Initialising a std::string converts the constant implicitly, and that conversion counts as a
  // read. Two of them must leave a single record.
  std::string first = AnthropicLM::CLAUDE_OPUS_4_1;
  std::string second = AnthropicLM::CLAUDE_OPUS_4_1;
  EXPECT_EQ(first, "claude-opus-4-1");
  EXPECT_EQ(second, "claude-opus-4-1");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger, "morv_inference.model.lm.anthropic_lm");
  EXPECT_EQ(records[0].level, LogLevel::kWarning);
  EXPECT_EQ(records[0].message,
            "Model constant 'AnthropicLM.CLAUDE_OPUS_4_1' (claude-opus-4-1) is deprecated. Retired "
            "August 01, 2026.");

  // Once the memory is cleared the next read warns again, so the same capture grows from one
  // record to two. get() warns just as the conversion does.
  Deprecated::reset_warnings();
  EXPECT_EQ(AnthropicLM::CLAUDE_OPUS_4_1.get(), "claude-opus-4-1");
  EXPECT_EQ(capture.records().size(), 2u);
}

TEST_F(DeprecatedMembers, ReasonsFollowTheirFactories) {
  EXPECT_EQ(AnthropicLM::CLAUDE_OPUS_4.reason(), "Retired June 15, 2026.");
  EXPECT_EQ(AnthropicLM::CLAUDE_OPUS_4.value(), "claude-opus-4-0");
  EXPECT_EQ(JinaEM::JINA_EMBEDDINGS_V3.reason(), "Superseded by jina-embeddings-v5-text-small.");
  EXPECT_EQ(XAILM::GROK_4_0709.reason(), "Superseded by grok-4.5 / grok-4.6.");
  EXPECT_EQ(Deprecated::preview("m", "n").reason(), Deprecated::superseded("m", "n").reason());
  // The day is padded to two digits, so 9 March 2027 comes out as "March 09, 2027".
  EXPECT_EQ(Deprecated::retired("m", std::chrono::year{2027} / std::chrono::March / 9).reason(),
            "Retired March 09, 2027.");
}

TEST_F(DeprecatedMembers, SameValueDifferentMembersWarnSeparately) {
  LogCapture capture;
  EXPECT_EQ(GoogleEM::GEMINI_EMBEDDING_2.get(), "gemini-embedding-2-preview");
  // Holds the same model id as the constant before it, yet warns for itself: the memory goes by
  // member, not by value. The third read repeats the first member and adds nothing, which leaves
  // two messages for three reads.
  EXPECT_EQ(GoogleEM::GEMINI_EMBEDDING_2_PREVIEW.get(), "gemini-embedding-2-preview");
  EXPECT_EQ(GoogleEM::GEMINI_EMBEDDING_2.get(), "gemini-embedding-2-preview");
  EXPECT_EQ(capture.messages(LogLevel::kWarning),
            (std::vector<std::string>{
                "Model constant 'GoogleEM.GEMINI_EMBEDDING_2' (gemini-embedding-2-preview) is "
                "deprecated. Superseded by gemini-embedding-001.",
                "Model constant 'GoogleEM.GEMINI_EMBEDDING_2_PREVIEW' (gemini-embedding-2-preview) "
                "is deprecated. Superseded by gemini-embedding-001."}));
}

TEST_F(DeprecatedMembers, UnboundAccessorWarnsOnEveryRead) {
  // Made straight from a factory, it belongs to no catalog: its name is empty, the message shows
  // empty quotes, and both reads below log.
  const Deprecated loose = Deprecated::superseded("old-model", "new-model");
  EXPECT_EQ(loose.name(), "");
  LogCapture capture;
  loose.get();
  loose.get();
  EXPECT_EQ(capture.count(LogLevel::kWarning,
                          "Model constant '' (old-model) is deprecated. Superseded by new-model."),
            2u);
}

TEST_F(DeprecatedMembers, ReadFromADerivedModuleSharesTheKey) {
  LogCapture capture;
  EXPECT_EQ(AnthropicLM::CLAUDE_SONNET_4.get_from("app.catalogs"), "claude-sonnet-4-0");
  // Silent, because the read through get_from already used up this member's one warning, whichever
  // module it was made for.
  EXPECT_EQ(AnthropicLM::CLAUDE_SONNET_4.get(), "claude-sonnet-4-0");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  // The module given to get_from becomes the logger, while the message still names the class that
  // declares the constant.
  EXPECT_EQ(records[0].logger, "app.catalogs");
  EXPECT_NE(records[0].message.find("'AnthropicLM.CLAUDE_SONNET_4'"), std::string::npos);
}

TEST(ModelCatalogs, PlainMembersNeverWarn) {
  LogCapture capture;
  using namespace morv_inference::model;
  // Building the strings reads every listed constant, so the capture has to be open before this
  // line.
  const std::string names[] = {
      OpenAILM::GPT_5_3_CHAT,    GoogleLM::GEMINI_3_1_PRO,  SeaLionLM::QWEN_SEA_LION_V4_32B_IT,
      TwelveLabsEM::MARENGO_3_0, XAILM::GROK_IMAGINE_IMAGE, DeepSeekLM::DEEPSEEK_V4_PRO,
      CohereEM::EMBED_V4_0,      VoyageEM::VOYAGE_4_LITE,   OpenAIEM::TEXT_EMBEDDING_3_SMALL};
  EXPECT_EQ(names[0], "gpt-5.3-chat-latest");
  EXPECT_EQ(names[1], "gemini-3.1-pro-preview");
  EXPECT_EQ(names[2], "aisingapore/Qwen-SEA-LION-v4-32B-IT");
  EXPECT_EQ(names[3], "marengo3.0");
  EXPECT_TRUE(capture.records().empty());
  EXPECT_EQ(XAILM::GROK_IMAGINE_IMAGE_PRO_IMAGE.value(), "grok-imagine-image-pro");
}

}  // namespace
