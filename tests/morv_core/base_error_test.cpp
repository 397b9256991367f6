/*
 * Checks the ordered key-value details an error carries, the error that stores them beside its
 * message, and the Python-style text both are printed in. Order matters throughout, since the
 * expected strings are compared exactly.
 */
#include "morv_core/base_error.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "morv_core/utils.hpp"

namespace morv_core {
namespace {

TEST(DebugInfo, KeepsInsertionOrderAndReplacesInPlace) {
  DebugInfo info{{"b", 1}, {"a", "x"}};
  // Replacing a value keeps its key's place, so `b` still comes before `a`; only a new key goes to
  // the end.
  info.set("b", "replaced");
  info.set("c", nullptr);
  EXPECT_EQ(info.entries().dump(), R"({"b":"replaced","a":"x","c":null})");
  EXPECT_TRUE(info.contains("a"));
  EXPECT_THROW(info.at("missing"), KeyError);
  // A JSON array is refused, while a JSON null counts as no details.
  EXPECT_THROW(DebugInfo(Json::array()), TypeError);
  EXPECT_TRUE(DebugInfo(Json()).empty());
}

TEST(BaseError, StoresMessageAndDebugInfo) {
  const BaseError error("[Invoker] failed", DebugInfo{{"class_name", "Invoker"}});
  EXPECT_EQ(error.message(), "[Invoker] failed");
  EXPECT_STREQ(error.what(), "[Invoker] failed");
  EXPECT_EQ(error.str(), "[Invoker] failed");
  EXPECT_EQ(error.code(), "");
  EXPECT_EQ(error.debug_info().at("class_name"), "Invoker");
  EXPECT_EQ(exception_type_name(error), "BaseError");
}

TEST(DebugInfo, PrintsAsThePythonMappingInOrder) {
  std::ostringstream out;
  out << DebugInfo{{"class_name", "Invoker"}, {"status", 429}, {"retry", true}, {"body", nullptr}}
      << " " << DebugInfo();
  EXPECT_EQ(out.str(), "{'class_name': 'Invoker', 'status': 429, 'retry': True, 'body': None} {}");
}

TEST(GetValueRepr, ShortensLongTexts) {
  EXPECT_EQ(get_value_repr(Json{{"k", "v"}, {"n", 1}}), "{'k': 'v', 'n': 1}");
  // The limit counts the characters kept, so 3 leaves `abc` and the dots come on top.
  EXPECT_EQ(get_value_repr(Json{{"k", "abcdef"}}, 3), "{'k': 'abc...'}");
  EXPECT_EQ(get_value_repr(Json::object()), "{}");
}

}  // namespace
}  // namespace morv_core
