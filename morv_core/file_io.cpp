#include "morv_core/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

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

}  // namespace morv_core
