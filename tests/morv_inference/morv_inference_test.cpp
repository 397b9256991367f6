// Includes the root header before anything else, so the build fails when it
// does not compile on its own.
#include "morv_inference/morv_inference.hpp"

#include <gtest/gtest.h>

namespace morv_inference {
namespace {

// A few names from every package, reached through the one header.
TEST(RootHeader, GathersEveryPackage) {
  const schema::Message message = schema::Message::user("hi");
  EXPECT_EQ(message.contents.size(), 1u);
  EXPECT_FALSE(version().empty());
  EXPECT_EQ(exceptions::ProviderAuthError().error_class().name(), "ProviderAuthError");
  EXPECT_EQ(schema::ModelId::from_string("openai/gpt-5-nano").name, "gpt-5-nano");
  EXPECT_TRUE(DOCUMENT_MIME_TYPES->contains("text"));
}

}  // namespace
}  // namespace morv_inference
