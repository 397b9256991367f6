/*
 * Writes and reads ZIP archives held in memory, through libzip sources backed by buffers. Packing
 * builds a one-entry archive in a growing buffer, closes it so that the bytes get written, then
 * reads them back out. Reading opens the caller's bytes without copying them and lists the
 * entries, and the check for unsafe entries runs on that list without unpacking any contents. Much
 * of the order here follows libzip's ownership rules: a source belongs to the caller until an
 * archive accepts it, and an error's text must be copied before its owner goes away.
 */
#include "morv_inference/lm_invoker/internal/skill_archive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <memory>

#include "morv_core/errors.hpp"

namespace morv_inference::lm_invoker::internal {

namespace {

// `owned` errors were initialised here and are released here; the others
// belong to their archive, source or file.
[[noreturn]] void archive_failure(std::string_view what, zip_error_t* error, bool owned = false) {
  // The text is copied first, because the string from `zip_error_strerror` belongs to the error
  // that `zip_error_fini` releases.
  std::string text = std::string(what) + ": " + zip_error_strerror(error);
  if (owned) {
    zip_error_fini(error);
  }
  throw morv_core::ValueError(text);
}

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
// Discarding closes an archive without writing anything, which suits one opened read-only.
struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

using Source = std::unique_ptr<zip_source_t, SourceFree>;
using Archive = std::unique_ptr<zip_t, ArchiveDiscard>;

// Opens `archive` for reading; the bytes must outlive the result.
Archive open_for_reading(std::string_view archive) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the bytes; it reads them in place, hence the lifetime rule
  // above.
  Source source(zip_source_buffer_create(archive.data(), archive.size(), 0, &error));
  if (!source) {
    archive_failure("cannot read the archive", &error, true);
  }
  // If this fails, the source still belongs to `source`, which frees it when the exception
  // unwinds.
  Archive opened(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
  if (!opened) {
    archive_failure("cannot read the archive", &error, true);
  }
  source.release();  // the archive owns it now
  zip_error_fini(&error);
  return opened;
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Splits the name at both kinds of separator and looks for a part that is exactly "..". For
// "a/../b" the parts are "a", ".." and "b", so the answer is true; "a/..b" passes, as "..b" is an
// ordinary name. An empty name counts as leaving the folder.
bool leaves_folder(std::string_view name) {
  if (name.empty() || is_separator(name.front())) {
    return true;
  }
  if (name.size() >= 2 && name[1] == ':') {
    return true;  // a drive letter
  }
  std::size_t start = 0;
  // With `<=`, `start` may equal the size after a trailing separator: "a/" gives "a", then an
  // empty part at 2, and the loop ends at 3. `substr` accepts a start equal to the size.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) {
      ++end;
    }
    if (name.substr(start, end - start) == "..") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Only an entry made on a Unix-like system carries a file type, in the high
// half of its external attributes; one without a type is a plain file or
// folder.
bool is_special(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) < 0) {
    archive_failure("cannot read the archive", zip_get_error(archive));
  }
  if (system != ZIP_OPSYS_UNIX) {
    return false;
  }
  // Attributes of 0xA1FF0000 shift down to 0xA1FF, whose type bits 0xA000 mean a symbolic link, so
  // the entry is special; 0x81A40000 gives 0x8000, a regular file.
  const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
  return type != 0 && type != S_IFREG && type != S_IFDIR;
}

}  // namespace

std::string pack_skill_file(std::string_view folder, std::string_view data) {
  zip_error_t error;
  zip_error_init(&error);
  // Starts as an empty buffer that libzip fills when the archive is closed.
  Source buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    archive_failure("cannot write the archive", &error, true);
  }
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    archive_failure("cannot write the archive", &error, true);
  }
  // Kept past zip_close, which would otherwise free the written bytes.
  zip_source_keep(buffer.get());
  const std::string entry_name = std::string(folder) + "/SKILL.md";
  // The entry borrows `data` rather than copying it, and libzip reads it during `zip_close`, so
  // the view must stay valid until then.
  zip_source_t* entry = zip_source_buffer(archive, data.data(), data.size(), 0);
  zip_int64_t index =
      entry ? zip_file_add(archive, entry_name.c_str(), entry, ZIP_FL_ENC_UTF_8) : -1;
  // A failed `zip_file_add` leaves the entry source with the caller, so it is freed here; after a
  // success the archive owns it.
  if (index < 0) {
    if (entry != nullptr) {
      zip_source_free(entry);
    }
    // The code is copied into the local error before `zip_discard` destroys the archive along with
    // its own error.
    zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), 0);
    zip_discard(archive);
    archive_failure("cannot write the archive", &error, true);
  }
  // `zip_close` does the compressing and writing. When it fails the archive stays open and has to
  // be discarded; when it succeeds the handle is gone and must not be touched again.
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0 ||
      zip_close(archive) < 0) {
    zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), 0);
    zip_discard(archive);
    archive_failure("cannot write the archive", &error, true);
  }
  zip_stat_t stat;
  std::string bytes;
  // The kept source now holds the finished archive, so its size is the length of the result. It
  // has to be opened before it can be read.
  if (zip_source_stat(buffer.get(), &stat) < 0 || zip_source_open(buffer.get()) < 0) {
    archive_failure("cannot write the archive", zip_source_error(buffer.get()));
  }
  bytes.resize(static_cast<std::size_t>(stat.size));
  const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), stat.size);
  zip_source_close(buffer.get());
  // A short read is a failure too, so a truncated archive is not returned.
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
    archive_failure("cannot write the archive", zip_source_error(buffer.get()));
  }
  zip_error_fini(&error);
  return bytes;
}

std::vector<SkillArchiveEntry> read_skill_archive(std::string_view archive, bool with_contents) {
  Archive opened = open_for_reading(archive);
  const zip_int64_t count = zip_get_num_entries(opened.get(), 0);
  std::vector<SkillArchiveEntry> entries;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(opened.get(), static_cast<zip_uint64_t>(i), 0, &stat) < 0) {
      archive_failure("cannot read the archive", zip_get_error(opened.get()));
    }
    SkillArchiveEntry entry;
    // A missing name becomes an empty one, which `leaves_folder` reports as leaving the folder.
    entry.name = stat.name != nullptr ? stat.name : "";
    entry.deflated = stat.comp_method == ZIP_CM_DEFLATE;
    entry.special = is_special(opened.get(), static_cast<zip_uint64_t>(i));
    if (with_contents) {
      std::unique_ptr<zip_file_t, FileClose> file(
          zip_fopen_index(opened.get(), static_cast<zip_uint64_t>(i), 0));
      if (!file) {
        archive_failure("cannot read the archive", zip_get_error(opened.get()));
      }
      // `stat.size` is the uncompressed size, so one read is expected to fill the buffer exactly;
      // fewer bytes raise the error below.
      entry.data.resize(static_cast<std::size_t>(stat.size));
      const zip_int64_t read = zip_fread(file.get(), entry.data.data(), stat.size);
      if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
        archive_failure("cannot read the archive", zip_file_get_error(file.get()));
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<UnsafeEntry> unsafe_entry(std::string_view archive) {
  // Names and attributes are enough for the check, so contents are not decompressed. The name is
  // tested before the type: a link called "../x" is reported as leaving the folder.
  for (auto& entry : read_skill_archive(archive, false)) {
    if (leaves_folder(entry.name)) {
      return UnsafeEntry{std::move(entry.name), "leaves the skill folder"};
    }
    if (entry.special) {
      return UnsafeEntry{std::move(entry.name), "is neither a file nor a folder"};
    }
  }
  return std::nullopt;
}

}  // namespace morv_inference::lm_invoker::internal
