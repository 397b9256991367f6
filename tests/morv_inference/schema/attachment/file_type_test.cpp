/*
 * Checks three separate ways of naming a file type: a signature match on leading bytes, a libmagic
 * sniff of content, and a table from MIME type to extension. The signature match yields an
 * extension without a dot, while the table yields one with a dot, so the two results are not
 * interchangeable. Bytes or types that the signature match and the table do not know give an empty
 * optional, whereas the sniff names a type even for empty input.
 */
#include "morv_inference/schema/attachment/file_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morv_inference::schema::attachment {
namespace {

using namespace std::string_literals;

TEST(FileTypeTest, SignatureTableRecognisesCommonFormats) {
  struct Case {
    std::string bytes;
    std::string extension;
    std::string mime_type;
  };
  // The s suffix keeps embedded NUL bytes, which a plain C string would end at. The ftyp literals
  // are split because \x18 would otherwise take the following f as another hex digit. RIFF and
  // ftyp each open two formats here, so the match has to read past that shared marker.
  const Case cases[] = {
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "png", "image/png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "jpg", "image/jpeg"},
      {"%PDF-1.7\n"s, "pdf", "application/pdf"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "webp", "image/webp"},
      {"RIFF\x24\0\0\0WAVEfmt "s, "wav", "audio/x-wav"},
      {"\0\0\0\x18"
       "ftypmp42\0\0\0\0"s,
       "mp4", "video/mp4"},
      {"\0\0\0\x18"
       "ftypheic\0\0\0\0"s,
       "heic", "image/heic"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "webm", "video/webm"},
      {"ID3\x04\0\0\0\0\0\0"s, "mp3", "audio/mpeg"},
      {"PK\x03\x04\x14\0"s, "zip", "application/zip"},
  };
  for (const Case& c : cases) {
    const auto kind = match_signature(c.bytes);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(kind.has_value()) << c.mime_type;
    EXPECT_EQ(kind->extension, c.extension);
    EXPECT_EQ(kind->mime_type, c.mime_type);
  }
}

TEST(FileTypeTest, PlainTextAndEmptyBytesHaveNoSignature) {
  EXPECT_FALSE(match_signature("hello world\n").has_value());
  EXPECT_FALSE(match_signature("").has_value());
  // A truncated signature is no match either.
  EXPECT_FALSE(match_signature("\x89PN").has_value());
}

TEST(FileTypeTest, LibmagicGivesTypeAndSubtypeOnly) {
  EXPECT_EQ(sniff_mime_type("hello world\n"), "text/plain");
  EXPECT_EQ(sniff_mime_type("#!/bin/sh\necho hi\n"), "text/x-shellscript");
  EXPECT_EQ(sniff_mime_type(""), "application/x-empty");
}

TEST(FileTypeTest, ExtensionTableGivesDottedExtensionsIgnoringCase) {
  EXPECT_EQ(guess_extension("image/png"), ".png");
  EXPECT_EQ(guess_extension("image/jpeg"), ".jpg");
  EXPECT_EQ(guess_extension("Text/Plain"), ".txt");
  EXPECT_EQ(guess_extension("application/octet-stream"), ".bin");
  // A type that the sniff can return may still have no extension, so callers must handle an empty
  // result.
  EXPECT_FALSE(guess_extension("text/x-shellscript").has_value());
  EXPECT_FALSE(guess_extension("").has_value());
}

}  // namespace
}  // namespace morv_inference::schema::attachment
