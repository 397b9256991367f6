/*
 * Checks the ordered argument container, which finds entries by name, keeps them in insertion
 * order and holds either JSON values or typed C++ objects. Reading an object as JSON, or
 * converting a container that holds one, throws TypeError. The last test covers the check that
 * turns an unknown name into Python's error message.
 */
#include "morv_core/kwargs.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace morv_core {
namespace {

TEST(Kwargs, KeepsOrderAndReplacesInPlace) {
  Kwargs kwargs{{"b", 1}, {"a", "x"}};
  // `set` returns the container, so calls chain. Replacing "b" keeps it in front, while the new
  // name "c" goes to the end.
  kwargs.set("b", 2).set("c", nullptr);
  EXPECT_EQ(kwargs.names(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(kwargs.json("b"), 2);
  EXPECT_EQ(kwargs.to_json().dump(), R"({"b":2,"a":"x","c":null})");
  EXPECT_EQ(kwargs.repr(), "{'b': 2, 'a': 'x', 'c': None}");
  EXPECT_FALSE(kwargs.get_json("missing"));
  EXPECT_THROW(kwargs.json("missing"), KeyError);
}

// Names are found through an index once there are many: the index follows
// replacement, removal and copying. Built one name at a time by a search
// through every entry, this many names take minutes.
TEST(Kwargs, ManyNamesKeepOrderThroughReplacementRemovalAndCopies) {
  constexpr int kNames = 300000;
  Json object = Json::object();
  // Appending straight to the member vector skips the object's own name search, which would make
  // this setup quadratic. The names must be distinct, since nothing here checks for duplicates.
  auto& members = object.get_ref<Json::object_t&>();
  for (int i = 0; i < kNames; ++i) {
    members.emplace_back("p" + std::to_string(i), i);
  }
  Kwargs kwargs = Kwargs::from_json(object);
  ASSERT_EQ(kwargs.size(), static_cast<std::size_t>(kNames));
  kwargs.set("p7", "seven").set("new", true);
  // Removal shifts later entries down by one, so "p4" ends up at place 3 below.
  const auto popped = kwargs.pop("p3");
  ASSERT_TRUE(popped);
  EXPECT_EQ(std::get<Json>(*popped), 3);
  const Kwargs copy = kwargs;
  // Erased after the copy was taken: the copy must still find this name through an index of its
  // own.
  kwargs.erase("p299999");
  EXPECT_EQ(copy.json("p7"), "seven");
  EXPECT_EQ(copy.json("p299999"), 299999);
  EXPECT_FALSE(copy.contains("p3"));
  EXPECT_EQ(copy.names()[3], "p4");
  EXPECT_EQ(copy.names().back(), "new");
  EXPECT_FALSE(kwargs.contains("p299999"));
  EXPECT_EQ(kwargs.json("p123456"), 123456);
  const Json back = kwargs.to_json();
  // 300000 names plus "new", less "p3" and "p299999", leaves 299999.
  EXPECT_EQ(back.size(), static_cast<std::size_t>(kNames - 1));
  EXPECT_EQ(back.back(), true);
}

TEST(Kwargs, HoldsTypedObjects) {
  Kwargs kwargs;
  auto shared = std::make_shared<int>(5);
  kwargs.set_object("handle", shared);
  EXPECT_EQ(*kwargs.object<std::shared_ptr<int>>("handle"), 5);
  // For an object of another type `get_object` returns null, while `object` throws.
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
