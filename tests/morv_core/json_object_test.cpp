#include "morv_core/json_object.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morv_core {
namespace {

TEST(JsonObject, KeepsTheWrittenOrderAndMovesValuesIn) {
  std::string text(1000, 'x');
  const char* storage = text.data();
  Json input = Json::array({Json(std::move(text))});
  Json object = json_object({{"z", 1}, {"a", std::move(input)}, {"m", nullptr}});
  EXPECT_EQ(object.dump(), R"({"z":1,"a":[")" + std::string(1000, 'x') + R"("],"m":null})");
  EXPECT_EQ(object["a"][0].get_ref<const std::string&>().data(), storage);
}

// Growing an object copies every value it holds unless the room is made by
// moving them; the values, their order and their storage stay.
TEST(JsonObject, ReserveMembersMovesWhatTheObjectHolds) {
  Json object = json_object({{"model", "m"}, {"messages", Json::array({std::string(1000, 'y')})}});
  const char* storage = object["messages"][0].get_ref<const std::string&>().data();
  reserve_members(object, 1);
  EXPECT_GE(object.get_ref<Json::object_t&>().capacity(), 3u);
  EXPECT_EQ(object["messages"][0].get_ref<const std::string&>().data(), storage);
  object["stream"] = true;
  EXPECT_EQ(object["messages"][0].get_ref<const std::string&>().data(), storage);
  EXPECT_EQ(object.dump(),
            R"({"model":"m","messages":[")" + std::string(1000, 'y') + R"("],"stream":true})");

  Json text = "not an object";
  reserve_members(text, 4);
  EXPECT_EQ(text, "not an object");
}

}  // namespace
}  // namespace morv_core
