#include "morv_core/kwargs.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace morv_core {
namespace {

TEST(Kwargs, KeepsOrderAndReplacesInPlace) {
  Kwargs kwargs{{"b", 1}, {"a", "x"}};
  kwargs.set("b", 2).set("c", nullptr);
  EXPECT_EQ(kwargs.names(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(kwargs.json("b"), 2);
  EXPECT_EQ(kwargs.to_json().dump(), R"({"b":2,"a":"x","c":null})");
  EXPECT_EQ(kwargs.repr(), "{'b': 2, 'a': 'x', 'c': None}");
  EXPECT_FALSE(kwargs.get_json("missing"));
  EXPECT_THROW(kwargs.json("missing"), KeyError);
}

TEST(Kwargs, HoldsTypedObjects) {
  Kwargs kwargs;
  auto shared = std::make_shared<int>(5);
  kwargs.set_object("handle", shared);
  EXPECT_EQ(*kwargs.object<std::shared_ptr<int>>("handle"), 5);
  EXPECT_EQ(kwargs.get_object<std::string>("handle"), nullptr);
  EXPECT_THROW(kwargs.object<std::string>("handle"), TypeError);
  EXPECT_THROW(kwargs.json("handle"), TypeError);
  EXPECT_THROW(kwargs.to_json(), TypeError);
  EXPECT_EQ(kwargs.repr(), "{'handle': <object>}");
  EXPECT_TRUE(kwargs.erase("handle"));
  EXPECT_TRUE(kwargs.empty());
}

TEST(FromKwargs, RejectsUnknownNamesInPythonWords) {
  const Kwargs kwargs{{"temperature", 0.1}, {"colour", "red"}};
  try {
    from_kwargs(kwargs, "build_thing", {"temperature"});
    FAIL();
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "build_thing() got an unexpected keyword argument 'colour'");
  }
  EXPECT_NO_THROW(from_kwargs(kwargs, "build_thing", {"colour", "temperature"}));
  EXPECT_EQ(Kwargs::from_json(Json{{"x", 1}}).json("x"), 1);
  EXPECT_THROW(Kwargs::from_json(Json::array()), TypeError);
}

}  // namespace
}  // namespace morv_core
