// Whole-file reads that fail as Python's `open` does, and regular files held
// open for reading.
//
//   std::string text = morv_core::read_file("catalog.csv");
//   morv_core::RegularFile file = morv_core::RegularFile::open("speech.wav");
//   std::string bytes = file.read_all();   // at most file.size() bytes
//
// Throws `FileNotFoundError` ("[Errno 2] No such file or directory: 'x'"),
// `PermissionError` or `OSError` with the same "[Errno N] <reason>: '<path>'"
// text. The message names the path, never the content.
//
// `RegularFile::open` takes a regular file only, symbolic links followed: a
// FIFO, a device, a socket or a directory is refused with OSError
// "Not a regular file (a FIFO): '<path>'" (or "a character device", ...)
// before anything is read, and without waiting for a FIFO's writer. The kind
// is checked again on the opened descriptor, so an entry replaced between
// the look and the open is refused too. The file's size is taken at the open:
// `read_all` reads no further, however the file grows meanwhile.
#pragma once

#include <cstdint>
#include <string>

namespace morv_core {

std::string read_file(const std::string& path);

class RegularFile {
 public:
  static RegularFile open(const std::string& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The open descriptor, owned by this object.
  int descriptor() const noexcept { return descriptor_; }
  // The size the file had when it was opened.
  std::uint64_t size() const noexcept { return size_; }
  const std::string& path() const noexcept { return path_; }
  // The file's bytes up to `size()`, read from its start.
  std::string read_all() const;

 private:
  RegularFile(int descriptor, std::uint64_t size, std::string path);

  int descriptor_ = -1;
  std::uint64_t size_ = 0;
  std::string path_;
};

}  // namespace morv_core
