// The base64 float32 vectors: every length a vector can have (whole runs of
// sixteen characters and every tail after them, padded or not) decodes to the
// values encoded, and text that is no whole base64 float32 is refused at any
// place it goes wrong.
#include "platform/embedding_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "morv_core/base64.hpp"
#include "platform/embedding_list_reader.hpp"

namespace platform {
namespace {

std::string encoded(const std::vector<float>& values) {
  std::string bytes(values.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());  // little-endian hosts
  return morv_core::base64_encode(bytes);
}

std::vector<double> widened(const std::vector<float>& values) {
  return {values.begin(), values.end()};
}

// Values whose every byte differs and whose bits reach every sextet value.
std::vector<float> sample(std::size_t count) {
  const float kinds[] = {1.0f,
                         -2.5f,
                         0.1f,
                         std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::denorm_min(),
                         -0.0f,
                         std::numeric_limits<float>::infinity(),
                         3.14159274f,
                         -1.0e-20f};
  std::vector<float> values;
  for (std::size_t i = 0; i < count; ++i) {
    values.push_back(kinds[i % std::size(kinds)] / static_cast<float>(i / std::size(kinds) + 1));
  }
  return values;
}

TEST(EmbeddingReaderBase64, EveryLengthDecodesToTheValuesEncoded) {
  for (std::size_t count = 1; count <= 13; ++count) {
    SCOPED_TRACE(count);
    const std::vector<float> values = sample(count);
    const std::string text = encoded(values);
    std::vector<double> out{42.0};  // decoded values are appended
    append_float32_base64(text, out);
    std::vector<double> expected{42.0};
    for (double value : widened(values)) {
      expected.push_back(value);
    }
    EXPECT_EQ(out, expected);

    // Padding is optional, as before.
    std::string unpadded = text;
    while (!unpadded.empty() && unpadded.back() == '=') {
      unpadded.pop_back();
    }
    std::vector<double> bare;
    append_float32_base64(unpadded, bare);
    EXPECT_EQ(bare, widened(values));
  }
  std::vector<double> none;
  append_float32_base64("", none);
  EXPECT_TRUE(none.empty());
}

TEST(EmbeddingReaderBase64, RefusesTextThatIsNoWholeFloat32) {
  const std::string good = encoded(sample(7));  // two runs of sixteen, then a tail
  ASSERT_EQ(good.size(), 40u);
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  const std::string outside = "a character outside the alphabet";
  const std::string not_whole = "not whole float32 values";
  // Added characters change the length too, so either refusal will do.
  const std::string either = "Malformed embedding answer: base64 vector text";
  std::vector<Case> cases = {
      {"a length that leaves one character", good.substr(0, 37), not_whole},
      {"three bytes, no float", "AAAA", not_whole},
      {"five bytes", "AAAAAAA=", not_whole},
      {"padding in the middle", good.substr(0, 8) + "=" + good.substr(9), outside},
      {"a space between groups", good.substr(0, 16) + " " + good.substr(16), either},
      {"a line feed at the end", good + "\n", either},
      {"padding then more text", good + good, either},
  };
  // One bad character at each place (the text is 38 characters and its
  // padding): in the first run of sixteen, the second, the tail.
  for (std::size_t at : {0u, 5u, 15u, 17u, 30u, 32u, 35u, 37u}) {
    for (char bad : {'-', '_', '.', ' ', '\n', '\0', '\xC3'}) {
      std::string text = good;
      text[at] = bad;
      cases.push_back(
          {"byte " + std::to_string(static_cast<unsigned char>(bad)) + " at " + std::to_string(at),
           text, outside});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> out{1.0};
    try {
      append_float32_base64(c.text, out);
      ADD_FAILURE() << "accepted";
    } catch (const MalformedEmbeddingError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(out, std::vector<double>{1.0}) << "a refused vector left values behind";
  }
}

// Through the body reader: a JSON string may escape its solidus, and every
// vector of the list is read whole.
TEST(EmbeddingReaderBase64, ReadsVectorsOfABody) {
  const std::vector<float> first = sample(5);
  const std::vector<float> second = sample(6);
  std::string escaped = encoded(first);
  ASSERT_NE(escaped.find('/'), std::string::npos);
  for (std::size_t at = escaped.find('/'); at != std::string::npos;
       at = escaped.find('/', at + 2)) {
    escaped.insert(at, "\\");
  }
  const std::string body =
      R"({"data":[{"embedding":")" + escaped + R"("},{"embedding":")" + encoded(second) + R"("}]})";
  const auto vectors = read_embeddings(body, {"data"}, {"embedding"});
  ASSERT_EQ(vectors.size(), 2u);
  EXPECT_EQ(vectors[0], widened(first));
  EXPECT_EQ(vectors[1], widened(second));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The shape is what a reader trusts to walk the values: a ragged array is
// refused wherever its lists differ, an empty list first among them included.
TEST(ReadNumberArray, GivesTheShapeOfEvenListsAndRefusesRaggedOnes) {
  const NumberArray flat = read_number_array("[1, 2.5, -3]");
  EXPECT_EQ(flat.values, (std::vector<double>{1, 2.5, -3}));
  EXPECT_EQ(flat.shape, (std::vector<std::size_t>{3}));
  const NumberArray nested = read_number_array("[[[1, 2], [3, 4], [5, 6]]]");
  EXPECT_EQ(nested.values.size(), 6u);
  EXPECT_EQ(nested.shape, (std::vector<std::size_t>{1, 3, 2}));

  for (const char* ragged :
       {"[[], [1]]", "[[1], []]", "[[1, 2], [3]]", "[[], [1, 2], [3, 4]]", "[[[]], [[1]]]",
        "[[], [[1]]]", "[[1], 2]", "[1, [2]]", "[[]]", "[]"}) {
    EXPECT_THROW(read_number_array(ragged), MalformedEmbeddingError) << ragged;
  }
}

// Answers by type (Cohere's) or as a bare list: each malformed one is told
// by its own fault and the vector it lies in.
TEST(ReadEmbeddingsByType, NamesTheFaultOfAMalformedList) {
  struct Case {
    const char* body;
    const char* fault;  // null: read
  };
  const Case cases[] = {
      {R"({"embeddings":{"float":[[1,2],[3,4]]}})", nullptr},
      {R"({"embeddings":[[1,2],[3,4]]})", nullptr},
      {R"({"embeddings":{"float":[[1,2],[3]]}})",
       R"(vector 1 of "embeddings.float" is 1 long where vector 0 is 2 long)"},
      {R"({"embeddings":[[1,2],[3,4,5]]})",
       R"(vector 1 of "embeddings" is 3 long where vector 0 is 2 long)"},
      {R"({"embeddings":{"float":[[1,2],[3,"4"]]}})",
       R"(vector 1 of "embeddings.float" holds an element that is not a number)"},
      {R"({"embeddings":{"float":[[[1],[2]]]}})",
       R"(vector 0 of "embeddings.float" holds an element that is not a number)"},
      {R"({"embeddings":{"float":[null]}})",
       R"(vector 0 of "embeddings.float" is not a list of numbers)"},
      {R"({"embeddings":{"float":[[]]}})", R"(vector 0 of "embeddings.float" is empty)"},
      {R"({"embeddings":{"float":["AAAA"]}})",
       R"(vector 0 of "embeddings.float" is text but not base64 of whole float32 values)"},
      {R"({"embeddings":{"float":5}})", R"("embeddings.float" is not a list)"},
      {R"({"embeddings":{"int8":[[1]]}})", R"("embeddings" holds no "float" list)"},
      {R"({"embeddings":5})", R"("embeddings" is neither a list of vectors nor a mapping by type)"},
      {R"({"id":"x"})", R"(the answer holds no "embeddings")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    if (c.fault == nullptr) {
      EXPECT_EQ(read_embeddings_by_type(c.body, "embeddings", "float"),
                (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
      continue;
    }
    try {
      read_embeddings_by_type(c.body, "embeddings", "float");
      ADD_FAILURE() << "read";
    } catch (const MalformedEmbeddingError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Malformed embedding answer: " + std::string(c.fault) + ".");
    }
  }
}

}  // namespace
}  // namespace platform
