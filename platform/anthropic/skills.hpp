// The beta Skills service of the Anthropic client: skills and their versions.
//
//   platform::anthropic::BetaSkills skills(client.transport());
//   SkillUploadFiles files{{"my-skill.zip", archive_bytes}};
//   Json params{{"display_title", "My skill"}};
//   Json skill = co_await skills.create(std::move(files), std::move(params));
//   Json next{{"page", token}};
//   Json page = co_await skills.list(std::move(next));  // data, has_more, next_page
//   co_await skills.versions().delete_(version, skill_id, none);
//   co_await skills.delete_(skill_id, none);
//
// Files go up as one multipart/form-data request, each as a "files[]" part
// under its own name ("my-skill.zip", or a path inside the skill folder such
// as "my-skill/SKILL.md"). Requests carry "beta=true" and the
// "anthropic-beta: skills-2025-10-02" header unless the parameters give their
// own "betas". Parameters are the call's keyword arguments: the ones each
// call names below plus the request options of `RequestOptions`.
//
// Throws: `morv_core::ValueError` for an empty skill id or version (as the
// client library does); `morv_core::TypeError` for an unknown or mistyped
// keyword argument; the errors of errors.hpp for failed requests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/anthropic/client.hpp"

namespace platform::anthropic {

inline constexpr std::string_view kSkillsBeta = "skills-2025-10-02";

// The files of a skill upload: (file name, bytes) pairs.
using SkillUploadFiles = std::vector<std::pair<std::string, std::string>>;

class BetaSkillVersions {
 public:
  explicit BetaSkillVersions(Transport& transport) : transport_(transport) {}

  // Parameters: request options only.
  boost::asio::awaitable<morv_core::Json> create(std::string skill_id, SkillUploadFiles files,
                                                 morv_core::Json params);
  // Parameters: "page" (text or null), "limit" (integer or null).
  boost::asio::awaitable<morv_core::Json> list(std::string skill_id, morv_core::Json params);
  boost::asio::awaitable<morv_core::Json> retrieve(std::string version, std::string skill_id,
                                                   morv_core::Json params);
  boost::asio::awaitable<morv_core::Json> delete_(std::string version, std::string skill_id,
                                                  morv_core::Json params);

 private:
  Transport& transport_;
};

class BetaSkills {
 public:
  explicit BetaSkills(Transport& transport) : transport_(transport) {}

  // Parameters: "display_title" (text or null).
  boost::asio::awaitable<morv_core::Json> create(SkillUploadFiles files, morv_core::Json params);
  // Parameters: "page" (text or null), "limit" (integer or null), "source"
  // (text or null).
  boost::asio::awaitable<morv_core::Json> list(morv_core::Json params);
  boost::asio::awaitable<morv_core::Json> retrieve(std::string skill_id, morv_core::Json params);
  boost::asio::awaitable<morv_core::Json> delete_(std::string skill_id, morv_core::Json params);

  BetaSkillVersions versions() noexcept { return BetaSkillVersions(transport_); }

 private:
  Transport& transport_;
};

}  // namespace platform::anthropic
