// ZIP archives of agent skills, in memory: packing a lone skill file and
// reading the entries of an archive.
//
//   std::string zip = pack_skill_file("my-skill", skill_md);  // "my-skill/SKILL.md", deflated
//   if (auto fault = unsafe_entry(zip)) { /* ... */ }          // "/etc/x", "a/../b", a link, ...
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
  // A symbolic link, a device or another special file rather than a file or
  // a folder, as the archive's Unix mode bits say.
  bool special = false;
};

// A ZIP archive holding `data` as the one deflated entry "<folder>/SKILL.md".
std::string pack_skill_file(std::string_view folder, std::string_view data);

// The entries of a ZIP archive, in their order.
std::vector<SkillArchiveEntry> read_skill_archive(std::string_view archive, bool with_contents);

// The first entry that could put something outside the folder it is
// unpacked into, or none: `fault` says why, to follow the entry's name.
struct UnsafeEntry {
  std::string name;
  std::string fault;
};
// An entry is unsafe when its name leaves the folder (an absolute path, a
// drive letter, a ".." part: "leaves the skill folder") or when it is neither
// a file nor a folder (a symbolic link, through which a later entry would be
// written anywhere, or a device: "is neither a file nor a folder").
std::optional<UnsafeEntry> unsafe_entry(std::string_view archive);

}  // namespace morv_inference::lm_invoker::internal
