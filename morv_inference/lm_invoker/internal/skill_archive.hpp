// ZIP archives of agent skills, in memory: packing a lone skill file and
// reading the entries of an archive.
//
//   std::string zip = pack_skill_file("my-skill", skill_md);  // "my-skill/SKILL.md", deflated
//   if (auto fault = unsafe_entry_name(zip)) { ... }           // "/etc/x", "a/../b", ...
//
// Throws `morv_core::ValueError` with libzip's description when an archive
// cannot be written or read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morv_inference::lm_invoker::internal {

struct SkillArchiveEntry {
  std::string name;
  std::string data;  // empty unless read with contents
  bool deflated = false;
};

// A ZIP archive holding `data` as the one deflated entry "<folder>/SKILL.md".
std::string pack_skill_file(std::string_view folder, std::string_view data);

// The entries of a ZIP archive, in their order.
std::vector<SkillArchiveEntry> read_skill_archive(std::string_view archive, bool with_contents);

// The first entry name that would leave the folder it is unpacked into (an
// absolute path, a drive letter, a ".." part), or none.
std::optional<std::string> unsafe_entry_name(std::string_view archive);

}  // namespace morv_inference::lm_invoker::internal
