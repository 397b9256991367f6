// The front matter of a lone skill file and the skill name it gives.
#include <gtest/gtest.h>

#include <string>

#include "morv_core/errors.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations/skill_operations.hpp"
#include "tests/support/echo_invoker.hpp"

namespace {

using morv_inference::exceptions::SkillOperationError;
using morv_inference::lm_invoker::operations::SkillOperations;

// The message after the "[SkillOperations] " that names the raising class.
std::string without_class(const SkillOperationError& error) {
  EXPECT_EQ(error.class_name(), "SkillOperations");
  const std::string prefix = "[SkillOperations] ";
  EXPECT_TRUE(error.message().starts_with(prefix)) << error.message();
  return error.message().substr(prefix.size());
}

class SkillFileTest : public ::testing::Test {
 protected:
  std::shared_ptr<morv_test::EchoInvoker> invoker = morv_test::EchoInvoker::create("openai/m");
  SkillOperations skills{*invoker};

  // The message of the SkillOperationError that reading `data` raises, or
  // "name: <name>" when it succeeds.
  std::string outcome(const std::string& data) const {
    try {
      return "name: " + skills._extract_skill_name(data);
    } catch (const SkillOperationError& error) {
      return without_class(error);
    }
  }
};

TEST_F(SkillFileTest, FrontMatterFramingFollowsTheFirstLineExactly) {
  struct Case {
    const char* what;
    std::string data;
    std::string expected;
  } cases[] = {
      {"plain", "---\nname: my-skill\n---\n# Body\n", "name: my-skill"},
      {"CRLF on the opening line", "---\r\nname: my-skill\r\n---\r\n", "Invalid skill format."},
      {"byte-order mark", "\xEF\xBB\xBF---\nname: my-skill\n---\n", "Invalid skill format."},
      {"blank line first", "\n---\nname: my-skill\n---\n", "Invalid skill format."},
      {"space first", " ---\nname: my-skill\n---\n", "Invalid skill format."},
      {"four hyphens opening", "----\nname: my-skill\n---\n", "Invalid skill format."},
      {"no closing line", "---\nname: my-skill\n", "Invalid skill format."},
      {"four hyphens closing", "---\nname: my-skill\n----\n", "name: my-skill"},
      {"closing line with more text", "---\nname: my-skill\n--- trailing\n", "name: my-skill"},
      {"closing at the very end", "---\nname: my-skill\n---", "name: my-skill"},
      // Later lines may end in CRLF: the carriage return stays in the block
      // and YAML reads past it.
      {"CRLF after the opening line", "---\nname: my-skill\r\n---\r\nbody\r\n", "name: my-skill"},
      // A delimiter right after the opening line does not close an empty block.
      {"second delimiter at once, nothing later", "---\n---\nname: my-skill\n",
       "Invalid skill format."},
      // The block is "---\nname: my-skill": a document marker, then the mapping.
      {"second delimiter at once, block runs on", "---\n---\nname: my-skill\n---\n",
       "name: my-skill"},
      {"one empty line", "---\n\n---\n", "Invalid skill format."},
      {"block is a list", "---\n- my-skill\n---\n", "Invalid skill format."},
      {"block is a scalar", "---\nmy-skill\n---\n", "Invalid skill format."},
      {"body is never read", "---\nname: my-skill\n---\n: [unclosed {\n", "name: my-skill"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(c.data);
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.what;
    }
  }
}

TEST_F(SkillFileTest, NameRulesAndTheQuotedNameInTheMessage) {
  const std::string sixty_four(64, 'a');
  struct Case {
    std::string yaml_name;
    std::string expected;
  } cases[] = {
      {sixty_four, "name: " + sixty_four},
      {sixty_four + "a", "Invalid skill name '" + sixty_four + "a'."},
      {"a", "name: a"},
      {"7", "name: 7"},
      {"pdf-tools-2", "name: pdf-tools-2"},
      {"-lead", "Invalid skill name '-lead'."},
      {"trail-", "Invalid skill name 'trail-'."},
      {"two--hyphens", "Invalid skill name 'two--hyphens'."},
      {"Upper", "Invalid skill name 'Upper'."},
      {"under_score", "Invalid skill name 'under_score'."},
      {"dot.name", "Invalid skill name 'dot.name'."},
      {"'with space'", "Invalid skill name 'with space'."},
      {"caf\xC3\xA9", "Invalid skill name 'caf\xC3\xA9'."},
      // Not trimmed: the spaces show inside the quotes.
      {"'  padded  '", "Invalid skill name '  padded  '."},
      {"\"it's\"", "Invalid skill name \"it's\"."},
      {"\"tab\\there\"", "Invalid skill name 'tab\\there'."},
      // Missing, null, empty and blank names are a format fault.
      {"~", "Invalid skill format."},
      {"''", "Invalid skill format."},
      {"'   '", "Invalid skill format."},
      {"\"\\u3000\"", "Invalid skill format."},
      // Non-text names read as their plain-data text.
      {"42", "name: 42"},
      {"0x1f", "name: 31"},
      {"2024-05-01", "name: 2024-05-01"},
      {"true", "Invalid skill name 'True'."},
      {"no", "Invalid skill name 'False'."},
      {"1.5", "Invalid skill name '1.5'."},
      {"[a, b]", "Invalid skill name \"['a', 'b']\"."},
      {"{k: v}", "Invalid skill name \"{'k': 'v'}\"."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome("---\nname: " + c.yaml_name + "\n---\n"), c.expected) << c.yaml_name;
  }
  EXPECT_EQ(outcome("---\ndescription: no name here\n---\n"), "Invalid skill format.");
  // A block scalar keeps its final line break, which the pattern refuses.
  EXPECT_EQ(outcome("---\nname: |\n  my-skill\nmore: x\n---\n"),
            "Invalid skill name 'my-skill\\n'.");
}

TEST_F(SkillFileTest, DecodingAndSyntaxFaultsCarryTheirCause) {
  auto cause_of = [&](const std::string& data) -> std::string {
    try {
      skills._parse_frontmatter(data);
    } catch (const SkillOperationError& error) {
      try {
        std::rethrow_if_nested(error);
      } catch (const std::exception& cause) {
        return without_class(error) + " | " + morv_core::exception_type_name(cause);
      }
      return without_class(error) + " | no cause";
    }
    return "no error";
  };
  EXPECT_EQ(cause_of("---\nname: x\xff\n---\n"),
            "Invalid skill format.: 'utf-8' codec can't decode byte 0xff in position 11: invalid "
            "start byte | UnicodeDecodeError");
  const std::string syntax = cause_of("---\nname: [unclosed\n---\n");
  EXPECT_TRUE(syntax.starts_with("Invalid skill format.: ")) << syntax;
  EXPECT_FALSE(syntax.ends_with("no cause")) << syntax;
  // Faults without a description carry no cause.
  EXPECT_EQ(cause_of("no front matter"), "Invalid skill format. | no cause");
}

TEST_F(SkillFileTest, LoadsPlainDataOnly) {
  const auto parsed = skills._parse_frontmatter(
      "---\nname: \"007\"\ncount: 3\nratio: 0.5\nflag: yes\nnothing: null\n"
      "tags: [a, 'b']\nnested: {k: [1, 2]}\n---\n");
  EXPECT_EQ(parsed.dump(), R"({"name":"007","count":3,"ratio":0.5,"flag":true,"nothing":null,)"
                           R"("tags":["a","b"],"nested":{"k":[1,2]}})");
  // A tag that would build anything other than plain data is refused as a
  // format fault, never constructed.
  EXPECT_TRUE(outcome("---\nname: !!python/object:os.system ls\n---\n")
                  .starts_with("Invalid skill format.: could not determine a constructor"));
  EXPECT_TRUE(outcome("---\nname: !custom my-skill\n---\n")
                  .starts_with("Invalid skill format.: could not determine a constructor"));
  // Aliases that would expand exponentially stop at a bound.
  std::string bomb = "---\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'k'; ++level) {
    const char previous = static_cast<char>(level - 1);
    bomb += std::string(1, level) + ": &" + level + " [*" + previous + ", *" + previous + ", *" +
            previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *" + previous +
            ", *" + previous + ", *" + previous + ", *" + previous + "]\n";
  }
  bomb += "name: my-skill\n---\n";
  EXPECT_TRUE(outcome(bomb).starts_with("Invalid skill format.: ")) << outcome(bomb);
}

}  // namespace
