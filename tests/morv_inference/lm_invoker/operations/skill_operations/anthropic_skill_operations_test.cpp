// The Anthropic skill and skill-version namespaces against a loopback
// Skills service that reads the multipart uploads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/internal/skill_archive.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations.hpp"
#include "morv_inference/schema/config.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/morv_inference/lm_invoker/anthropic/anthropic_support.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/multipart_parser.hpp"
#include "tests/support/run.hpp"

namespace {

using anthropic_test::invoker_for;
using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::exceptions::SkillOperationError;
using morv_inference::lm_invoker::internal::pack_skill_file;
using morv_inference::lm_invoker::internal::read_skill_archive;
using morv_inference::schema::Skill;
using morv_inference::schema::attachment::Attachment;
using morv_test::ProviderServer;
using morv_test::Reply;

const std::string kSkillId = "skill_01AbCdEfGhIjKlMnOpQrStUv";
const std::string kSkillMd =
    "---\nname: pdf-tools\ndescription: Fill and merge PDF forms.\n---\n# PDF tools\n";

Json fixture(const std::string& name) {
  return Json::parse(morv_test::read_fixture("anthropic/skills/" + name));
}

Json skill_named(const std::string& id) {
  Json skill = fixture("skill.json");
  skill["id"] = id;
  return skill;
}

Json version_numbered(const std::string& version) {
  Json record = fixture("skill_version.json");
  record["version"] = version;
  return record;
}

Json page(std::vector<Json> items, bool has_more, Json next_page) {
  return {{"data", std::move(items)}, {"has_more", has_more}, {"next_page", std::move(next_page)}};
}

Reply fixture_error(int status, const std::string& name) {
  return Reply::text(morv_test::read_fixture("anthropic/skills/" + name), "application/json",
                     status);
}

// The failure an awaited operation raised, as a SkillOperationError.
template <class Work>
SkillOperationError skill_error(Work work) {
  try {
    morv_test::run(std::move(work));
  } catch (const SkillOperationError& error) {
    return error;
  }
  ADD_FAILURE() << "no SkillOperationError raised";
  return SkillOperationError(morv_inference::exceptions::ErrorArgs{});
}

std::vector<morv_test::MultipartPart> upload_parts(const morv_test::RecordedRequest& request) {
  return morv_test::parse_multipart(request.header("Content-Type").value_or(""), request.body);
}

class AnthropicSkillTest : public ::testing::Test {
 protected:
  ProviderServer server{""};
  std::shared_ptr<anthropic_test::AnthropicLMInvoker> invoker = invoker_for(server);
  morv_core::LogCapture logs;
};

TEST_F(AnthropicSkillTest, LoneSkillFileIsPackedUnderItsFrontMatterName) {
  server.reply("POST", "/v1/skills", Reply::json(fixture("skill.json")));
  Attachment file(kSkillMd, "notes.md", "text/markdown", "md");
  Json kwargs{{"display_title", "replaced by the name"}};
  std::optional<std::string> name = "PDF tools";
  Skill skill = morv_test::run(invoker->skill().create(file, name, kwargs));

  const auto request = server.last_request();
  EXPECT_EQ(request.target, "/v1/skills?beta=true");
  EXPECT_EQ(request.header("anthropic-beta"), "skills-2025-10-02");
  EXPECT_EQ(request.header("x-api-key"), "sk-ant-test");
  const auto parts = upload_parts(request);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "display_title");
  EXPECT_EQ(parts[0].data, "PDF tools");
  EXPECT_EQ(parts[1].name, "files[]");
  EXPECT_EQ(parts[1].filename, "pdf-tools.zip");
  EXPECT_EQ(parts[1].content_type, "application/zip");
  const auto entries = read_skill_archive(parts[1].data, true);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "pdf-tools/SKILL.md");
  EXPECT_EQ(entries[0].data, kSkillMd);
  EXPECT_TRUE(entries[0].deflated);

  EXPECT_EQ(skill.id, kSkillId);
  EXPECT_EQ(skill.name, std::nullopt);
  EXPECT_EQ(skill.provider, "anthropic");
  EXPECT_EQ(skill.skill_type, "custom");
  EXPECT_EQ(skill.version, "1759396451503211");
  EXPECT_EQ(skill.metadata.dump(),
            R"({"created_at":"2025-10-02T09:14:11.503211Z",)"
            R"("updated_at":"2025-10-02T09:14:11.503211Z","latest_version":"1759396451503211"})");
  EXPECT_EQ(logs.messages(LogLevel::kInfo),
            std::vector<std::string>{"Created skill '" + kSkillId + "'."});
}

TEST_F(AnthropicSkillTest, ZipArchiveGoesUpUnchangedAndAnEmptyNameKeepsTheCallersTitle) {
  server.reply("POST", "/v1/skills", Reply::json(fixture("skill.json")));
  // The MIME type wins over a name ending in ".md".
  Attachment file(pack_skill_file("pdf-tools", kSkillMd), "bundle.md", "application/zip", "zip");
  Json kwargs{{"display_title", "Mine"}};
  std::optional<std::string> empty = "";
  morv_test::run(invoker->skill().create(file, empty, kwargs));
  const auto parts = upload_parts(server.last_request());
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].data, "Mine");
  EXPECT_EQ(parts[1].filename, "bundle.md");
  EXPECT_EQ(parts[1].data, file.data);
}

TEST_F(AnthropicSkillTest, UnusableFilesFailBeforeAnyRequest) {
  struct Case {
    Attachment file;
    std::string message;
  } cases[] = {
      {Attachment(kSkillMd, "SKILL.MD", "text/markdown", "MD"),
       "Unsupported file type: text/markdown. Please provide skills in ZIP archive containing "
       "SKILL.md or a single SKILL.md file."},
      {Attachment("plain", "notes.txt", "text/plain", "txt"),
       "Unsupported file type: text/plain. Please provide skills in ZIP archive containing "
       "SKILL.md or a single SKILL.md file."},
      {Attachment(pack_skill_file("..", kSkillMd), "up.zip", "application/zip", "zip"),
       "Invalid skill archive: entry '../SKILL.md' leaves the skill folder."},
      {Attachment(pack_skill_file("a/../..", kSkillMd), "up.zip", "application/zip", "zip"),
       "Invalid skill archive: entry 'a/../../SKILL.md' leaves the skill folder."},
      {Attachment(pack_skill_file("", kSkillMd), "abs.zip", "application/zip", "zip"),
       "Invalid skill archive: entry '/SKILL.md' leaves the skill folder."},
      // A link out of the folder, and an entry written through it.
      {Attachment(morv_test::read_fixture("anthropic/skills/symlink-escape.zip"), "link.zip",
                  "application/zip", "zip"),
       "Invalid skill archive: entry 'pdf-tools/scripts' is neither a file nor a folder."},
      {Attachment("---\nname: Bad_Name\n---\n", "SKILL.md", "text/markdown", "md"),
       "Invalid skill name 'Bad_Name'."},
  };
  for (auto& c : cases) {
    Json kwargs = Json::object();
    std::optional<std::string> name;
    auto error = skill_error(invoker->skill().create(c.file, name, kwargs));
    EXPECT_EQ(error.class_name(), "AnthropicSkillOperations");
    EXPECT_EQ(error.message(), "[AnthropicSkillOperations] " + c.message);
  }
  Attachment not_zip("not a zip", "x.zip", "application/zip", "zip");
  Json kwargs = Json::object();
  std::optional<std::string> name;
  auto error = skill_error(invoker->skill().create(not_zip, name, kwargs));
  EXPECT_TRUE(error.message().starts_with("[AnthropicSkillOperations] Invalid skill archive: "))
      << error.message();
  // A "files" keyword would replace the packed upload.
  Attachment good(kSkillMd, "SKILL.md", "text/markdown", "md");
  Json clash{{"files", Json::array()}};
  error = skill_error(invoker->skill().create(good, name, clash));
  EXPECT_EQ(error.message(),
            "[AnthropicSkillOperations] Failed to execute `skill.create()`: create() got multiple "
            "values for keyword argument 'files'");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AnthropicSkillTest, ListingStopsAtATokenAlreadyFetched) {
  server.http().route("GET", "/v1/skills",
                      std::vector<Reply>{
                          Reply::json(page({skill_named("a")}, true, "T1")),
                          Reply::json(page({skill_named("b")}, true, "T2")),
                          Reply::json(page({skill_named("c")}, true, "T1")),
                      });
  auto skills = morv_test::run(invoker->skill().list());
  std::vector<std::string> ids;
  for (const auto& skill : skills)
    ids.push_back(skill.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query, "beta=true");
  EXPECT_EQ(requests[1].query, "beta=true&page=T1");
  EXPECT_EQ(requests[2].query, "beta=true&page=T2");
  EXPECT_EQ(
      logs.messages(LogLevel::kWarning),
      std::vector<std::string>{"Pagination loop detected: next_page T1 was already processed"});
  EXPECT_EQ(logs.messages(LogLevel::kInfo), std::vector<std::string>{"Found 3 skills."});
}

TEST_F(AnthropicSkillTest, ListingEndsWithoutANextToken) {
  // has_more without a token ends the listing as surely as has_more false.
  server.http().route("GET", "/v1/skills",
                      std::vector<Reply>{
                          Reply::json(page({}, true, "")),
                          Reply::json(page({skill_named("a")}, false, nullptr)),
                      });
  EXPECT_TRUE(morv_test::run(invoker->skill().list()).empty());
  // The deprecated alias returns what `list` returns.
  EXPECT_EQ(morv_test::run(invoker->skill().list_skill()).size(), 1u);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(logs.messages(LogLevel::kInfo),
            (std::vector<std::string>{"Found 0 skills.", "Found 1 skills."}));
}

TEST_F(AnthropicSkillTest, ProviderFailuresComeOutAsSkillErrorsNamingTheOperation) {
  server.reply("GET", "/v1/skills/skill_01Missing", fixture_error(404, "not_found_error.json"));
  try {
    morv_test::run(invoker->skill().retrieve("skill_01Missing"));
    ADD_FAILURE() << "retrieve succeeded";
  } catch (const SkillOperationError& error) {
    EXPECT_EQ(error.class_name(), "AnthropicSkillOperations");
    EXPECT_TRUE(
        error.message().starts_with("[AnthropicSkillOperations] Failed to execute "
                                    "`skill.retrieve()`: Error code: 404 - "))
        << error.message();
    EXPECT_NE(error.message().find("Skill not found: skill_01Missing"), std::string::npos);
    try {
      std::rethrow_if_nested(error);
      ADD_FAILURE() << "no cause attached";
    } catch (const platform::RawProviderError& cause) {
      EXPECT_EQ(cause.class_path(), "anthropic.NotFoundError");
    }
  }
  // Nothing is logged for a failed call.
  EXPECT_TRUE(logs.messages(LogLevel::kInfo).empty());
}

TEST_F(AnthropicSkillTest, VersionsAreListedPageByPageWithTheSkillsOwnType) {
  Json skill = skill_named("s1");
  skill["source"] = "anthropic";
  server.reply("GET", "/v1/skills/s1", Reply::json(skill));
  server.http().route("GET", "/v1/skills/s1/versions",
                      std::vector<Reply>{
                          Reply::json(page({version_numbered("1")}, true, "P2")),
                          Reply::json(page({version_numbered("2")}, true, "P3")),
                          Reply::json(page({version_numbered("3")}, false, nullptr)),
                      });
  auto versions = morv_test::run(invoker->skill().version().list("s1"));
  ASSERT_EQ(versions.size(), 3u);
  for (const auto& version : versions) {
    EXPECT_EQ(version.skill_type, "anthropic");
    EXPECT_EQ(version.id, kSkillId);  // the skill's id, not the version record's
  }
  EXPECT_EQ(versions[2].version, "3");
  EXPECT_EQ(versions[0].metadata.dump(),
            R"({"name":"pdf-tools","created_at":"2025-10-03T12:00:05.120443Z",)"
            R"("description":"Fill and merge PDF forms.","directory":"pdf-tools"})");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/v1/skills/s1");
  EXPECT_EQ(requests[1].query, "beta=true");
  EXPECT_EQ(requests[2].query, "beta=true&page=P2");
  EXPECT_EQ(requests[3].query, "beta=true&page=P3");
  EXPECT_EQ(logs.messages(LogLevel::kInfo),
            std::vector<std::string>{"Found 3 versions for skill 's1'."});
  // The deprecated alias returns what the version listing returns.
  server.http().route(
      "GET", "/v1/skills/s1/versions",
      Reply::json(page({version_numbered("1"), version_numbered("2")}, false, nullptr)));
  EXPECT_EQ(morv_test::run(invoker->skill().list_versions("s1")).size(), 2u);
}

TEST_F(AnthropicSkillTest, VersionCreateRetrieveAndDelete) {
  server.reply("GET", "/v1/skills/s1", Reply::json(skill_named("s1")));
  server.reply("POST", "/v1/skills/s1/versions", Reply::json(fixture("skill_version.json")));
  server.reply("GET", "/v1/skills/s1/versions/1759492805120443",
               Reply::json(fixture("skill_version.json")));
  server.reply("DELETE", "/v1/skills/s1/versions/1759492805120443",
               Reply::json({{"id", "1759492805120443"}, {"type", "skill_version_deleted"}}));
  auto& versions = invoker->skill().version();
  EXPECT_EQ(&versions, &invoker->skill().version());
  EXPECT_EQ(versions.supported_methods(), (morv_inference::lm_invoker::operations::SupportedMethods{
                                              "list", "create", "retrieve", "delete"}));

  Attachment file(kSkillMd, "SKILL.md", "text/markdown", "md");
  Json kwargs = Json::object();
  Skill created = morv_test::run(versions.create("s1", file, kwargs));
  EXPECT_EQ(created.version, "1759492805120443");
  EXPECT_EQ(created.skill_type, "custom");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/skills/s1");  // the skill is looked up first
  const auto parts = upload_parts(requests[1]);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].filename, "pdf-tools.zip");

  // `update` is the deprecated road to the same call.
  Skill updated = morv_test::run(invoker->skill().update("s1", file, kwargs));
  EXPECT_EQ(updated, created);

  Skill retrieved = morv_test::run(versions.retrieve("s1", "1759492805120443"));
  EXPECT_EQ(retrieved, created);
  requests = server.requests();
  EXPECT_EQ(requests[requests.size() - 2].path, "/v1/skills/s1/versions/1759492805120443");
  EXPECT_EQ(requests.back().path, "/v1/skills/s1");

  morv_test::run(versions.delete_("s1", "1759492805120443"));
  EXPECT_EQ(server.last_request().method, "DELETE");
  EXPECT_EQ(logs.messages(LogLevel::kInfo),
            (std::vector<std::string>{"Created new version '1759492805120443' for skill 's1'.",
                                      "Created new version '1759492805120443' for skill 's1'.",
                                      "Deleted version '1759492805120443' of skill 's1'."}));
}

TEST_F(AnthropicSkillTest, DeletionCollectsVersionsFailingWithTheKnownInternalError) {
  server.reply("GET", "/v1/skills/s1", Reply::json(skill_named("s1")));
  server.reply("GET", "/v1/skills/s1/versions",
               Reply::json(page({version_numbered("v1"), version_numbered("v2")}, false, nullptr)));
  server.reply("DELETE", "/v1/skills/s1/versions/v1",
               fixture_error(500, "internal_server_error.json"));
  server.reply("DELETE", "/v1/skills/s1/versions/v2", Reply::json({{"type", "deleted"}}));
  auto error = skill_error(invoker->skill().delete_("s1"));
  EXPECT_EQ(error.message(),
            "[AnthropicSkillOperations] Failed to delete versions ['v1'] of skill 's1' due to "
            "internal server error. This is a known limitation of the Skills beta API.");
  std::vector<std::string> deletes;
  for (const auto& request : server.requests()) {
    if (request.method == "DELETE")
      deletes.push_back(request.path);
  }
  // The second version is still deleted; the skill is not.
  EXPECT_EQ(deletes,
            (std::vector<std::string>{"/v1/skills/s1/versions/v1", "/v1/skills/s1/versions/v2"}));
  EXPECT_FALSE(logs.contains(LogLevel::kInfo, "Deleted skill"));
}

TEST_F(AnthropicSkillTest, DeletionStopsAtAnyOtherFailure) {
  server.reply("GET", "/v1/skills/s1", Reply::json(skill_named("s1")));
  server.reply("GET", "/v1/skills/s1/versions",
               Reply::json(page({version_numbered("v1"), version_numbered("v2")}, false, nullptr)));
  server.reply("DELETE", "/v1/skills/s1/versions/v1", fixture_error(403, "permission_error.json"));
  auto error = skill_error(invoker->skill().delete_("s1"));
  // The version namespace's own error passes the outer guard unchanged.
  EXPECT_EQ(error.class_name(), "AnthropicVersionOperations");
  EXPECT_TRUE(error.message().starts_with(
      "[AnthropicVersionOperations] Failed to execute `skill.version.delete()`: Error code: 403"))
      << error.message();
  EXPECT_EQ(server.last_request().path, "/v1/skills/s1/versions/v1");
}

TEST_F(AnthropicSkillTest, DeletionWithoutVersionsDeletesTheSkillAndAFailedListingDeletesNothing) {
  server.reply("GET", "/v1/skills/s1", Reply::json(skill_named("s1")));
  server.reply("GET", "/v1/skills/s1/versions", Reply::json(page({}, false, nullptr)));
  server.reply("DELETE", "/v1/skills/s1", Reply::json({{"id", "s1"}, {"type", "skill_deleted"}}));
  morv_test::run(invoker->skill().delete_("s1"));
  EXPECT_EQ(server.last_request().method, "DELETE");
  EXPECT_EQ(server.last_request().target, "/v1/skills/s1?beta=true");
  EXPECT_TRUE(logs.contains(LogLevel::kInfo, "Deleted skill 's1'."));

  server.reply("GET", "/v1/skills/gone", fixture_error(404, "not_found_error.json"));
  auto error = skill_error(invoker->skill().delete_("gone"));
  EXPECT_TRUE(error.message().starts_with(
      "[AnthropicVersionOperations] Failed to execute `skill.version.list()`: Error code: 404"))
      << error.message();
  EXPECT_EQ(server.last_request().path, "/v1/skills/gone");
}

TEST_F(AnthropicSkillTest, EveryCallGetsAClientOfItsOwnThatIsClosedAfterwards) {
  server.http().route("GET", "/v1/skills",
                      std::vector<Reply>{
                          Reply::json(page({skill_named("a")}, true, "T1")),
                          Reply::json(page({skill_named("b")}, false, nullptr)),
                      });
  morv_test::run(invoker->skill().list());
  EXPECT_EQ(server.http().accept_count(), 2u);
  EXPECT_TRUE(server.http().wait_for_closed(2));
}

TEST(AnthropicSkillLifecycle, AKeptClientServesEveryCall) {
  ProviderServer server("");
  server.http().route("GET", "/v1/skills",
                      std::vector<Reply>{
                          Reply::json(page({skill_named("a")}, true, "T1")),
                          Reply::json(page({skill_named("b")}, false, nullptr)),
                      });
  server.reply("GET", "/v1/skills/a", Reply::json(skill_named("a")));
  morv_inference::lm_invoker::LMInvokerOptions options;
  options.client_config = morv_inference::schema::ClientConfig::create(
      morv_inference::schema::ClientLifecycle::kPersistent);
  auto invoker = invoker_for(server, std::move(options));
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    co_await invoker->skill().list();
    co_await invoker->skill().retrieve("a");
  }());
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(server.http().accept_count(), 1u);
  EXPECT_FALSE(invoker->client()->is_closed());
}

}  // namespace
