/*
 * Checks the attachment record from creation to output: built from bytes, base64, data URLs or
 * paths, then encoded, written to disk, printed, and dumped to JSON and read back. The
 * constructors are expected to agree that the content decides the type, while a given file name
 * may decide the extension. The file tests work in a scratch directory made current for their
 * duration, since a write without a path lands in the current directory. Failed writes appear in
 * the log, so those tests read a log capture instead of catching an exception.
 */
#include "morv_inference/schema/attachment/attachment.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/regex.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::schema::attachment {
namespace {

namespace fs = std::filesystem;
using morv_core::Json;
using morv_core::LogLevel;

// Read once and kept until the program ends, so the reference can be used freely across tests.
const std::string& png_bytes() {
  static const std::string bytes = morv_test::read_fixture("attachment/pixel.png");
  return bytes;
}

const std::string& pdf_bytes() {
  static const std::string bytes = morv_test::read_fixture("attachment/sample.pdf");
  return bytes;
}

// Opened as binary so that the bytes are compared exactly as they are on disk. A file that cannot
// be opened gives an empty string, which no comparison in these tests expects.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A fresh directory that is also the current directory while the guard lives.
class ScratchDirectory {
 public:
  // The test's name is part of the path, which keeps tests apart, and anything left there by an
  // earlier run is removed first. The current directory belongs to the whole process, so two
  // guards must not overlap in time.
  ScratchDirectory()
      : previous_(fs::current_path()),
        path_(fs::temp_directory_path() /
              ("attachment_test_" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(path_);
    fs::create_directories(path_ / "inner");
    fs::current_path(path_ / "inner");
  }
  ~ScratchDirectory() {
    // The old directory has to be restored before the removal, or the process would be left
    // standing in a directory that no longer exists.
    fs::current_path(previous_);
    fs::remove_all(path_);
  }
  const fs::path& root() const { return path_; }
  // Lies one level below root(), so a name that climbs out with "../" would land where a test can
  // look for it.
  fs::path cwd() const { return path_ / "inner"; }

 private:
  fs::path previous_;
  fs::path path_;
};

TEST(AttachmentDetectionTest, ContentDecidesTypeAndExtension) {
  struct Case {
    std::string bytes;
    std::string mime_type;
    std::string extension;
  };
  const Case cases[] = {
      {png_bytes(), "image/png", "png"},
      {pdf_bytes(), "application/pdf", "pdf"},
      // No signature: libmagic's type, the table's extension without its dot.
      {"Meeting notes\nplain words only\n", "text/plain", "txt"},
      // A type the table does not know: the subtype is the extension.
      {"#!/bin/sh\necho hello\n", "text/x-shellscript", "x-shellscript"},
      // Empty content still yields a record.
      {"", "application/x-empty", "x-empty"},
  };
  // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b. A dot and the extension follow.
  const morv_core::Regex generated(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.(.*)$");
  for (const Case& c : cases) {
    const auto attachment = Attachment::from_bytes(c.bytes);
    EXPECT_EQ(attachment->mime_type, c.mime_type);
    EXPECT_EQ(attachment->extension, c.extension);
    EXPECT_EQ(attachment->data, c.bytes);
    // The UUID has 36 characters and the dot makes 37, so "png" gives a name of 40 characters and
    // "x-shellscript" one of 50.
    EXPECT_EQ(attachment->filename.size(), 37 + c.extension.size()) << attachment->filename;
    EXPECT_TRUE(generated.search(attachment->filename).has_value()) << attachment->filename;
    EXPECT_EQ(attachment->url, std::nullopt);
    EXPECT_EQ(attachment->metadata, Json::object());
    EXPECT_EQ(attachment->provider_config, Json::object());
  }
  // Every record gets a name of its own.
  EXPECT_NE(Attachment::from_bytes(png_bytes())->filename,
            Attachment::from_bytes(png_bytes())->filename);
}

// The bytes are the same PDF in each case, so a difference in extension can only come from the
// name.
TEST(AttachmentDetectionTest, GivenFileNameIsKeptAndMayOverrideTheExtension) {
  struct Case {
    std::optional<std::string> filename;
    std::string expected_extension;
  };
  // What follows the last dot wins, with its case kept; "notes" has no dot and falls back to the
  // detected "pdf", while "archive." has one and gives an empty extension. Slashes are not looked
  // at, so "dir.v2/file" gives "v2/file".
  const Case cases[] = {
      {"report.final.PDF", "PDF"},
      {"notes", "pdf"},
      {"archive.", ""},
      {"dir.v2/file", "v2/file"},
  };
  for (const Case& c : cases) {
    const auto attachment = Attachment::from_bytes(pdf_bytes(), c.filename);
    EXPECT_EQ(attachment->filename, *c.filename);
    EXPECT_EQ(attachment->extension, c.expected_extension) << *c.filename;
    EXPECT_EQ(attachment->mime_type, "application/pdf");
  }
  // An empty name counts as none.
  const auto unnamed = Attachment::from_bytes(pdf_bytes(), "");
  // A generated name again: 36 characters of UUID, a dot and "pdf" make 40.
  EXPECT_EQ(unnamed->filename.size(), 40u);
  EXPECT_EQ(unnamed->extension, "pdf");
}

TEST(AttachmentDetectionTest, MetadataIsKeptOrDefaulted) {
  const Json metadata = {{"source", "scanner"}, {"page", 3}};
  EXPECT_EQ(Attachment::from_bytes(png_bytes(), std::nullopt, metadata)->metadata, metadata);
  EXPECT_EQ(Attachment::from_bytes(png_bytes(), std::nullopt, Json::object())->metadata,
            Json::object());
}

TEST(AttachmentConstructorsTest, Base64AndDataUrls) {
  const std::string encoded = morv_core::base64_encode(png_bytes());

  const auto from_base64 = Attachment::from_base64(encoded, "pixel.png");
  EXPECT_EQ(from_base64->data, png_bytes());
  EXPECT_EQ(from_base64->filename, "pixel.png");

  // Line breaks are skipped.
  std::string wrapped;
  // Puts a line break after each 16 characters, including the last piece, so a trailing break is
  // covered too.
  for (std::size_t i = 0; i < encoded.size(); i += 16) {
    wrapped += encoded.substr(i, 16) + "\n";
  }
  EXPECT_EQ(Attachment::from_base64(wrapped)->data, png_bytes());
  // Padded base64 comes in groups of four characters. Cutting off three leaves one over, whose six
  // bits cannot make a byte, so the text is refused and not decoded in part.
  EXPECT_THROW(Attachment::from_base64(encoded.substr(0, encoded.size() - 3)),
               morv_core::ValueError);

  // The declared type is ignored: the content decides.
  const auto from_url = Attachment::from_data_url("data:text/plain;base64," + encoded);
  EXPECT_EQ(from_url->mime_type, "image/png");
  EXPECT_EQ(from_url->extension, "png");
  // What stands before ";base64," is not examined, so even "anything" will do; without that
  // marker, as in the next case, the text is refused.
  EXPECT_EQ(Attachment::from_data_url("anything;base64," + encoded)->data, png_bytes());
  EXPECT_THROW(Attachment::from_data_url("data:image/png," + encoded), morv_core::ValueError);
}

TEST(AttachmentConstructorsTest, FromPathNamesAfterTheLastSegment) {
  const std::string path = morv_test::fixture_path("attachment/pixel.png").string();
  const auto attachment = Attachment::from_path(path);
  EXPECT_EQ(attachment->filename, "pixel.png");
  EXPECT_EQ(attachment->mime_type, "image/png");
  EXPECT_EQ(attachment->url, std::nullopt);
  // A name passed by the caller takes the place of the one from the path.
  EXPECT_EQ(Attachment::from_path(path, "renamed.bin")->filename, "renamed.bin");

  try {
    Attachment::from_path("/nonexistent/dir/missing.png");
    FAIL() << "expected FileNotFoundError";
  } catch (const morv_core::FileNotFoundError& error) {
    EXPECT_STREQ(error.what(),
                 "[Errno 2] No such file or directory: '/nonexistent/dir/missing.png'");
  }
}

// What is no regular file is refused at once, blocking and asynchronous
// alike, where a read would wait for ever (a FIFO nobody writes) or until
// memory runs out (/dev/zero), with the message that names the path.
TEST(AttachmentConstructorsTest, FromPathRefusesWhatIsNoRegularFile) {
  // mkdtemp writes the final name over the X's in place, so it needs a writable buffer, and the
  // string holds the real path afterwards.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "morv-attachment-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  ASSERT_EQ(::mkfifo((dir / "waiting.png").c_str(), 0600), 0);
  // Reached through a link, so the check has to look at what the link leads to, while the message
  // still names the link.
  std::filesystem::create_symlink("/dev/zero", dir / "zeros.png");
  // Binding a Unix socket to a path is what creates the socket file; the descriptor is closed
  // after the last case.
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "listening.sock").string();
  // The structure was zeroed and one byte is held back, so the path stays terminated even if it
  // has to be cut.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // Builds the expected message from the name in the scratch directory and the kind of file, so
  // that each case states just what differs.
  const auto not_regular = [&](const char* name, const char* kind) {
    return std::string("Not a regular file (") + kind + "): '" + (dir / name).string() + "'";
  };
  // A directory is refused as well, but with the system's "[Errno 21]" wording and not the "Not a
  // regular file" one.
  const std::pair<std::string, std::string> cases[] = {
      {(dir / "waiting.png").string(), not_regular("waiting.png", "a FIFO")},
      {(dir / "zeros.png").string(), not_regular("zeros.png", "a character device")},
      {"/dev/zero", "Not a regular file (a character device): '/dev/zero'"},
      {socket_path, not_regular("listening.sock", "a socket")},
      {dir.string(), "[Errno 21] Is a directory: '" + dir.string() + "'"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    try {
      Attachment::from_path(path);
      // ADD_FAILURE lets the test go on, so the asynchronous form and the later cases still run
      // and the directory is removed at the end. FAIL would return from the test here.
      ADD_FAILURE() << "expected OSError";
    } catch (const morv_core::OSError& error) {
      EXPECT_EQ(error.what(), message);
    }
    try {
      morv_test::run(Attachment::aio().from_path(path));
      ADD_FAILURE() << "expected OSError";
    } catch (const morv_core::OSError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  ::close(listening);
  std::filesystem::remove_all(dir);
}

// The result is what follows the last "/", or the whole text if there is none. A query and a
// fragment stay in the name, a trailing slash gives an empty one, and backslashes do not separate
// anything.
TEST(AttachmentConstructorsTest, ParseFilenameSplitsOnlyAtSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.png", "c.png"},
      {"https://example.com/files/a.png?x=1#top", "a.png?x=1#top"},
      {"https://example.com/files/", ""},
      {"C:\\images\\cat.png", "C:\\images\\cat.png"},
      {"plain.txt", "plain.txt"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Attachment::parse_filename(text), expected) << text;
  }
}

TEST(AttachmentConversionsTest, Base64AndDataUrlAndTheirErrors) {
  const auto attachment = Attachment::from_bytes(png_bytes());
  EXPECT_EQ(attachment->to_base64(), morv_core::base64_encode(png_bytes()));
  EXPECT_EQ(attachment->to_data_url(),
            "data:image/png;base64," + morv_core::base64_encode(png_bytes()));

  // The third case has both fields empty and expects the mime type message, which fixes the order
  // of the checks: type first, then data.
  struct Case {
    std::string data;
    std::string mime_type;
    std::string data_url_error;
  };
  const Case cases[] = {
      {"", "text/plain", "Attachment data is empty."},
      {"abc", "", "Attachment mime type is empty."},
      {"", "", "Attachment mime type is empty."},
  };
  for (const Case& c : cases) {
    // The constructor takes the fields as given and detects nothing, which is how a record with an
    // empty type can be made at all.
    Attachment record(c.data, "f", c.mime_type, "txt");
    try {
      record.to_data_url();
      FAIL() << "expected ValueError";
    } catch (const morv_core::ValueError& error) {
      EXPECT_EQ(error.what(), c.data_url_error);
    }
  }
  Attachment empty("", "f", "text/plain", "txt");
  try {
    empty.to_base64();
    FAIL() << "expected ValueError";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "Attachment data is empty.");
  }
}

TEST(AttachmentWriteTest, WritesToAGivenPathOrItsOwnNameInTheCurrentDirectory) {
  ScratchDirectory scratch;
  // The name given here is the one that the write without a path uses further down.
  const auto attachment = Attachment::from_bytes(png_bytes(), "pixel.png");
  morv_core::LogCapture capture;

  const fs::path explicit_path = scratch.root() / "out.png";
  attachment->write_to_file(explicit_path.string());
  EXPECT_EQ(read_file(explicit_path), png_bytes());
  EXPECT_TRUE(capture.contains(LogLevel::kInfo,
                               "Attachment written to file: '" + explicit_path.string() + "'"));

  // With no path, the file goes into the current directory, which the guard has set to cwd().
  attachment->write_to_file();
  EXPECT_EQ(read_file(scratch.cwd() / "pixel.png"), png_bytes());
}

TEST(AttachmentWriteTest, NamesFromOutsideCannotLeaveTheCurrentDirectory) {
  ScratchDirectory scratch;
  // Seen from cwd(), "../../escape.png" would be a file beside root(). Only the last segment may
  // be used, so the content ends up as "escape.png" in cwd() itself.
  auto attachment = Attachment::from_bytes(png_bytes(), "../../escape.png");
  attachment->write_to_file();
  EXPECT_FALSE(fs::exists(scratch.root() / "escape.png"));
  EXPECT_FALSE(fs::exists(scratch.root().parent_path() / "escape.png"));
  EXPECT_EQ(read_file(scratch.cwd() / "escape.png"), png_bytes());

  // None of these leaves a usable last segment; that of "files/" is empty. The name is assigned
  // directly because from_bytes would replace an empty one with a generated name.
  for (const char* unsafe : {"..", ".", "", "files/"}) {
    attachment->filename = unsafe;
    // A capture of its own for each name, so that the error logged for one cannot satisfy the
    // check for the next.
    morv_core::LogCapture capture;
    attachment->write_to_file();
    EXPECT_TRUE(capture.contains(LogLevel::kError, "Failed to write attachment to file: "))
        << unsafe;
  }
}

// A link planted under the attachment's own name must not carry the write to
// the file it points at; a path the caller names is followed as given.
TEST(AttachmentWriteTest, OwnNameDoesNotFollowALinkOfTheSameName) {
  ScratchDirectory scratch;
  const fs::path victim = scratch.root() / "victim.txt";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the link is made.
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, scratch.cwd() / "pixel.png");
  const auto attachment = Attachment::from_bytes(png_bytes(), "pixel.png");
  morv_core::LogCapture capture;

  attachment->write_to_file();
  // The target must still hold its old text; an error in the log alone would not show that nothing
  // had been written first.
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_TRUE(capture.contains(LogLevel::kError, "Failed to write attachment to file: "));

  // The same link, now named by the caller, is followed, so here the target does receive the
  // image.
  attachment->write_to_file((scratch.cwd() / "pixel.png").string());
  EXPECT_EQ(read_file(victim), png_bytes());
}

TEST(AttachmentWriteTest, FailuresAreLoggedNotThrown) {
  ScratchDirectory scratch;
  const auto attachment = Attachment::from_bytes(png_bytes(), "pixel.png");
  // The directory "missing" is not created, so opening the file fails with "No such file or
  // directory".
  const std::string target = (scratch.root() / "missing" / "out.png").string();
  morv_core::LogCapture capture;
  EXPECT_NO_THROW(attachment->write_to_file(target));
  // Comparing the whole list also shows that exactly one error is logged for one failed write.
  EXPECT_EQ(capture.messages(LogLevel::kError),
            std::vector<std::string>{"Failed to write attachment to file: [Errno 2] No such file "
                                     "or directory: '" +
                                     target + "'"});
}

TEST(AttachmentProviderConfigTest, WithKwargsMergesPerProvider) {
  auto attachment = Attachment::from_bytes(png_bytes());
  // Returns the attachment itself, so calls can be chained.
  Attachment& same = attachment->with_kwargs(ModelProvider::kOpenAI, {{"detail", "low"}, {"a", 1}});
  EXPECT_EQ(&same, attachment.get());
  // The text "openai" reaches the same entry as the enumerator. Merging goes key by key: "detail"
  // changes from low to high, "a" stays from the first call and "b" is added.
  attachment->with_kwargs("openai", {{"detail", "high"}, {"b", 2}});
  attachment->with_kwargs(ModelProvider::kAnthropic, {{"cache", true}});

  const Json expected = {{"openai", {{"detail", "high"}, {"a", 1}, {"b", 2}}},
                         {"anthropic", {{"cache", true}}}};
  EXPECT_EQ(attachment->provider_config, expected);
  EXPECT_EQ(*attachment->provider_options(ModelProvider::kAnthropic), expected["anthropic"]);
  // A provider with no options gives a null pointer, so callers have to test it before using it as
  // the line above does.
  EXPECT_EQ(attachment->provider_options(ModelProvider::kGoogle), nullptr);

  EXPECT_THROW(attachment->with_kwargs("not-a-provider", {{"x", 1}}), morv_core::ValueError);
  // The options must be a JSON object, as an array has no keys to merge.
  EXPECT_THROW(attachment->with_kwargs(ModelProvider::kOpenAI, Json::array({1})),
               morv_core::TypeError);
  // Neither refused call may leave a trace, not even an empty entry for the provider.
  EXPECT_EQ(attachment->provider_config, expected);
}

TEST(AttachmentPrintedFormTest, ShowsAHexPreviewAndQuotedFields) {
  Attachment short_data("abc", "f.txt", "text/plain", "txt");
  // The data is shown as hex, so "abc" becomes 616263. The dots follow even when nothing was cut
  // off, and the metadata is printed as quoted text.
  EXPECT_EQ(short_data.repr(),
            "Attachment(data='616263...', filename='f.txt', mime_type='text/plain', "
            "extension='txt', url=None, metadata='{}')");
  EXPECT_EQ(short_data.str(), short_data.repr());

  // Quoting follows Python: a value that contains a single quote, like this name or the metadata
  // printed below, is put in double quotes instead.
  Attachment empty("", "it's.txt", "text/plain", "txt");
  empty.url = "https://example.com/a";
  empty.metadata = {{"k", "v"}};
  std::ostringstream printed;
  printed << empty;
  EXPECT_EQ(printed.str(),
            "Attachment(data='...', filename=\"it's.txt\", mime_type='text/plain', "
            "extension='txt', url='https://example.com/a', metadata=\"{'k': 'v'}\")");

  const auto image = Attachment::from_bytes(png_bytes(), "p.png");
  // The first 30 characters are 17 up to the opening quote, 10 hex digits and 3 dots, so the
  // preview stops after five bytes.
  EXPECT_EQ(image->repr().substr(0, 30), "Attachment(data='89504e470d...");
}

TEST(AttachmentRecordTest, DumpHoldsAllFieldsAndReadsBack) {
  auto attachment = Attachment::from_bytes("abc", "f.txt", Json{{"k", 1}});
  attachment->url = "https://example.com/f.txt";
  attachment->with_kwargs(ModelProvider::kGoogle, {{"x", 1}});
  // Set so that the dump has a configuration to carry; with the url and the provider options
  // above, each optional part is filled.
  attachment->configure_context({.fields = std::vector<std::string>{"filename"}});

  const Json dump = attachment->to_json();
  std::vector<std::string> keys;
  // Gathers the keys in the order of the dump, so the comparison below checks the order as well as
  // the names.
  for (const auto& [key, value] : dump.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "filename", "mime_type", "extension", "url",
                                            "metadata", "provider_config", "context_config"}));
  // The content is written as base64, since raw bytes need not be valid text in JSON; "abc"
  // becomes "YWJj".
  EXPECT_EQ(dump["data"], "YWJj");

  const auto copy = Attachment::from_json(dump);
  // Comparing a second dump covers all the fields at once, and the line after it shows that the
  // data was decoded again.
  EXPECT_EQ(copy->to_json(), dump);
  EXPECT_EQ(copy->data, "abc");
}

TEST(AttachmentRecordTest, FromJsonValidatesFields) {
  // These four fields are enough for a valid record. Each broken copy below changes one thing, so
  // its refusal has a single cause.
  const Json base = {
      {"data", "YWJj"}, {"filename", "f"}, {"mime_type", "text/plain"}, {"extension", "txt"}};
  EXPECT_NO_THROW(Attachment::from_json(base));

  Json missing = base;
  missing.erase("mime_type");
  Json bad_provider = base;
  bad_provider["provider_config"] = {{"nope", Json::object()}};
  Json bad_metadata = base;
  // The metadata may be left out, as in the base record, but an explicit null is refused.
  bad_metadata["metadata"] = nullptr;
  Json bad_context = base;
  bad_context["context_config"] = {{"fields", {"data"}}};
  // The last input is no object at all, and it has to end in the same ValueError as the faulty
  // records.
  for (const Json& input : {missing, bad_provider, bad_metadata, bad_context, Json("text")}) {
    EXPECT_THROW(Attachment::from_json(input), morv_core::ValueError) << input.dump();
  }

  Json with_context = base;
  with_context["context_config"] = Json::object();
  const auto record = Attachment::from_json(with_context);
  // An empty object still creates a configuration. Its defaults are the metadata field, the bare
  // template and placement after the attachment.
  ASSERT_TRUE(record->context_config.has_value());
  EXPECT_EQ(record->context_config->fields, std::vector<std::string>{"metadata"});
  EXPECT_EQ(record->context_config->template_text, "{context_json}");
  EXPECT_EQ(record->context_config->context_placement, ContextPlacement::kAfter);
}

}  // namespace
}  // namespace morv_inference::schema::attachment
