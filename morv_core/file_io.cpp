#include "morv_core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_core {

namespace {

[[noreturn]] void throw_os_error(int error_number, const std::string& path) {
  const std::string text = "[Errno " + std::to_string(error_number) + "] " +
                           std::strerror(error_number) + ": " + py_repr_str(path);
  if (error_number == ENOENT)
    throw FileNotFoundError(text);
  if (error_number == EACCES || error_number == EPERM)
    throw PermissionError(text);
  throw OSError(text);
}

// What a `stat` mode names, for an entry that is no regular file.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode))
    return "a FIFO";
  if (S_ISCHR(mode))
    return "a character device";
  if (S_ISBLK(mode))
    return "a block device";
  if (S_ISSOCK(mode))
    return "a socket";
  return "another kind of entry";
}

[[noreturn]] void throw_not_regular(mode_t mode, const std::string& path) {
  // A directory fails as Python's open fails on one.
  if (S_ISDIR(mode))
    throw_os_error(EISDIR, path);
  throw OSError(std::string("Not a regular file (") + kind_of(mode) + "): " + py_repr_str(path));
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string read_file(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file)
    throw_os_error(errno, path);
  std::string content;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
    content.append(buffer, count);
  // A directory opens on Linux and fails only at the first read.
  if (std::ferror(file.get()))
    throw_os_error(errno == 0 ? EIO : errno, path);
  return content;
}

RegularFile RegularFile::open(const std::string& path) {
  // Looked at first, so that a device is never opened (an open may act on
  // one) ...
  struct stat entry {};
  if (::stat(path.c_str(), &entry) != 0)
    throw_os_error(errno, path);
  if (!S_ISREG(entry.st_mode))
    throw_not_regular(entry.st_mode, path);
  // ... and checked again on what was opened, which is what will be read.
  // Opened without blocking, so that a FIFO put there meanwhile is refused
  // instead of waiting for its writer.
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0)
    throw_os_error(errno, path);
  struct stat opened {};
  if (::fstat(descriptor, &opened) != 0) {
    const int error_number = errno;
    ::close(descriptor);
    throw_os_error(error_number, path);
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(descriptor);
    throw_not_regular(opened.st_mode, path);
  }
  return RegularFile(descriptor, static_cast<std::uint64_t>(opened.st_size), path);
}

RegularFile::RegularFile(int descriptor, std::uint64_t size, std::string path)
    : descriptor_(descriptor), size_(size), path_(std::move(path)) {}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      size_(other.size_),
      path_(std::move(other.path_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0)
      ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (descriptor_ >= 0)
    ::close(descriptor_);
}

std::string RegularFile::read_all() const {
  std::string content(static_cast<std::size_t>(size_), '\0');
  std::size_t held = 0;
  while (held < content.size()) {
    const ssize_t got = ::pread(descriptor_, content.data() + held, content.size() - held,
                                static_cast<off_t>(held));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw_os_error(errno, path_);
    if (got == 0)
      break;  // the file was cut short since it was opened
    held += static_cast<std::size_t>(got);
  }
  content.resize(held);
  return content;
}

}  // namespace morv_core
