#include "morv_core/secret_string.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace morv_core {
namespace {

// A printed form must not even tell whether a secret was set.
TEST(SecretString, EveryPrintedFormIsTheMaskEmptyOrNot) {
  for (const SecretString& secret : {SecretString(), SecretString(""), SecretString("sk-123")}) {
    std::ostringstream printed;
    printed << secret;
    EXPECT_EQ(printed.str(), SecretString::kMask);
    EXPECT_EQ(secret.masked(), SecretString::kMask);
  }
  EXPECT_EQ(SecretString("sk-123").reveal(), "sk-123");
  EXPECT_TRUE(SecretString().empty());
}

}  // namespace
}  // namespace morv_core
