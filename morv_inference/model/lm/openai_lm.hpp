// Model names of OpenAI's language models.
//
//   std::string model_name = OpenAILM::GPT_5_6;  // for OpenAILMInvoker
//
// Every member is a plain model-name constant.
#pragma once

namespace morv_inference::model {

// Offers the OpenAI model names as compile-time C strings, so reading one logs nothing and needs
// no initialization at program start. Each member is a pointer to a literal, so two names must be
// compared as `std::string` or `std::string_view`; `==` on the pointers compares addresses. A
// member that becomes deprecated would have to change type to `Deprecated`, as in the sibling
// catalogs, and could then no longer be used where a `const char*` or a constant expression is
// expected.
struct OpenAILM {
  static constexpr const char* GPT_5_6_SOL = "gpt-5.6-sol";
  static constexpr const char* GPT_5_6_TERRA = "gpt-5.6-terra";
  static constexpr const char* GPT_5_6_LUNA = "gpt-5.6-luna";
  static constexpr const char* GPT_5_6_CYBER = "gpt-5.6-cyber";
  static constexpr const char* GPT_5_6 = "gpt-5.6";
  static constexpr const char* GPT_5_5_PRO = "gpt-5.5-pro";
  static constexpr const char* GPT_5_5 = "gpt-5.5";
  static constexpr const char* GPT_5_4 = "gpt-5.4";
  static constexpr const char* GPT_5_4_PRO = "gpt-5.4-pro";
  // The value carries a "-latest" suffix that the member name omits, as do the other `_CHAT`
  // members, so a value can't be derived by rewriting the member name.
  static constexpr const char* GPT_5_3_CHAT = "gpt-5.3-chat-latest";
  static constexpr const char* GPT_5_3_CODEX = "gpt-5.3-codex";
  static constexpr const char* GPT_5_2 = "gpt-5.2";
  static constexpr const char* GPT_5_2_PRO = "gpt-5.2-pro";
  static constexpr const char* GPT_5_2_CHAT = "gpt-5.2-chat-latest";
  static constexpr const char* GPT_5_2_CODEX = "gpt-5.2-codex";
  static constexpr const char* GPT_5_1 = "gpt-5.1";
  static constexpr const char* GPT_5_1_CHAT = "gpt-5.1-chat-latest";
  static constexpr const char* GPT_5_1_CODEX = "gpt-5.1-codex";
  static constexpr const char* GPT_5_1_CODEX_MAX = "gpt-5.1-codex-max";
  static constexpr const char* GPT_5_1_CODEX_MINI = "gpt-5.1-codex-mini";
  static constexpr const char* GPT_5 = "gpt-5";
  static constexpr const char* GPT_5_PRO = "gpt-5-pro";
  static constexpr const char* GPT_5_MINI = "gpt-5-mini";
  static constexpr const char* GPT_5_NANO = "gpt-5-nano";
  static constexpr const char* GPT_5_CHAT = "gpt-5-chat-latest";
  static constexpr const char* GPT_5_CODEX = "gpt-5-codex";
  // Dots in a value become underscores in the member name, so "gpt-4.1" is `GPT_4_1`.
  static constexpr const char* GPT_4_1 = "gpt-4.1";
  static constexpr const char* GPT_4_1_MINI = "gpt-4.1-mini";
  static constexpr const char* GPT_4_1_NANO = "gpt-4.1-nano";
  static constexpr const char* GPT_4O = "gpt-4o";
  static constexpr const char* GPT_4O_MINI = "gpt-4o-mini";
  static constexpr const char* O4_MINI = "o4-mini";
  static constexpr const char* O4_MINI_DEEP_RESEARCH = "o4-mini-deep-research";
  static constexpr const char* O3 = "o3";
  static constexpr const char* O3_PRO = "o3-pro";
  static constexpr const char* O3_MINI = "o3-mini";
  static constexpr const char* O3_DEEP_RESEARCH = "o3-deep-research";
  static constexpr const char* O1 = "o1";
  static constexpr const char* O1_PRO = "o1-pro";
  static constexpr const char* O1_MINI = "o1-mini";
};

}  // namespace morv_inference::model
