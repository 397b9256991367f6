#include "morv_inference/utils/size.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"

namespace size_test_types {

// A value that cannot be serialised, as a lock cannot.
struct HoldsLock {
  std::mutex lock;
};

inline void measure(morv_inference::utils::SizeCounter&, const HoldsLock&) {
  throw morv_core::TypeError("cannot pickle '_thread.lock' object");
}

}  // namespace size_test_types

namespace morv_inference::utils {
namespace {

using morv_core::Json;
using schema::attachment::Attachment;

TEST(GetSizeTest, JsonValuesMeasureTheirCborLength) {
  const Json cases[] = {
      nullptr,
      true,
      0,
      23,
      24,
      255,
      256,
      65536,
      -1,
      -25,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      1.5,
      0.1,
      std::numeric_limits<double>::infinity(),
      "",
      std::string(23, 'a'),
      std::string(300, 'b'),
      "h\xC3\xA9llo",
      Json::array(),
      Json::array({1, "two", 3.0, nullptr}),
      {{"a", 1}, {"nested", {{"list", {1, 2, 3}}, {"text", std::string(70000, 'x')}}}},
      Json::binary(std::vector<std::uint8_t>(1000, 7)),
      Json::binary({1, 2, 3}, 42),
  };
  for (const Json& value : cases) {
    EXPECT_EQ(get_size(value), static_cast<double>(Json::to_cbor(value).size())) << value.dump();
  }
}

TEST(GetSizeTest, UnitsDivideByPowersOf1024) {
  // 2045 bytes of text with a 3-byte header: 2048 in all.
  const std::string text(2045, 'x');
  EXPECT_EQ(get_size(text), 2048.0);
  EXPECT_EQ(get_size(text, SizeUnit::kKB), 2.0);
  EXPECT_EQ(get_size(text, SizeUnit::kMB), 2048.0 / 1048576.0);
  EXPECT_EQ(get_size(text, SizeUnit::kGB), 2048.0 / 1073741824.0);
  static_assert(std::is_same_v<decltype(get_size(text, SizeUnit::kMB)), double>);

  EXPECT_THROW(get_size(text, static_cast<SizeUnit>(7)), morv_core::ValueError);
}

TEST(GetSizeTest, AttachmentsCountTheirBytesOnce) {
  const auto attachment = std::make_shared<Attachment>(std::string(1048576, '\0'), "blob.bin",
                                                       "application/octet-stream", "bin");
  const double bytes = get_size(attachment);
  const double megabytes = get_size(attachment, SizeUnit::kMB);
  EXPECT_GT(bytes, 1048576.0);
  EXPECT_LT(bytes, 1048576.0 + 256);
  EXPECT_GT(megabytes, 1.0);
  EXPECT_LT(megabytes, 1.001);

  // The measure is the dump with the data as a byte string.
  Json dump = attachment->to_json();
  dump["data"] =
      Json::binary(std::vector<std::uint8_t>(attachment->data.begin(), attachment->data.end()));
  EXPECT_EQ(bytes, static_cast<double>(Json::to_cbor(dump).size()));

  // A record that holds no content measures as its (small) dump.
  const auto uploaded =
      std::make_shared<schema::attachment::UploadedAttachment>("file-1", "openai");
  EXPECT_EQ(get_size(uploaded), static_cast<double>(Json::to_cbor(uploaded->to_json()).size()));
}

TEST(GetSizeTest, ContainersAddTheirHeaders) {
  using Content = std::variant<std::string, std::shared_ptr<Attachment>>;
  const auto attachment = std::make_shared<Attachment>("abc", "a.txt", "text/plain", "txt");
  const std::vector<Content> contents = {std::string("hi"), attachment};
  // Array header (1) + "hi" (3) + the attachment.
  EXPECT_EQ(get_size(contents), 4 + get_size(attachment));
  EXPECT_EQ(get_size(std::shared_ptr<Attachment>()), 1.0);
}

TEST(GetSizeTest, MessageListsFollowTheirAttachmentsBytes) {
  const auto image =
      std::make_shared<Attachment>(std::string(3 * 1048576, 'x'), "big.png", "image/png", "png");
  const std::vector<schema::Message> messages = {
      schema::Message::system("Be brief."),
      schema::Message::user({std::string("Describe these"), image, image}),
  };
  // The measure is the CBOR length of the messages' dumps, data as bytes.
  Json expected = Json::array();
  for (const auto& message : messages) {
    Json contents = Json::array();
    for (const auto& content : message.contents) {
      if (const auto* attachment = std::get_if<schema::AttachmentPtr>(&content)) {
        Json dump = (*attachment)->to_json();
        dump["data"] = Json::binary(
            std::vector<std::uint8_t>((*attachment)->data.begin(), (*attachment)->data.end()));
        contents.push_back(dump);
      } else {
        contents.push_back(std::get<std::string>(content));
      }
    }
    expected.push_back({{"role", morv_core::to_string(message.role)},
                        {"contents", contents},
                        {"metadata", message.metadata}});
  }
  EXPECT_EQ(get_size(messages), static_cast<double>(Json::to_cbor(expected).size()));
  const double megabytes = get_size(messages, SizeUnit::kMB);
  EXPECT_GT(megabytes, 6.0);
  EXPECT_LT(megabytes, 6.001);
}

TEST(GetSizeTest, FailuresBecomeValueErrorsWithTheCauseNested) {
  size_test_types::HoldsLock value;
  try {
    get_size(value);
    FAIL() << "expected ValueError";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "Failed to determine the serialized size of the object: cannot pickle "
                 "'_thread.lock' object");
    try {
      std::rethrow_if_nested(error);
      FAIL() << "expected a nested cause";
    } catch (const morv_core::TypeError& cause) {
      EXPECT_STREQ(cause.what(), "cannot pickle '_thread.lock' object");
    }
  }
}

}  // namespace
}  // namespace morv_inference::utils
