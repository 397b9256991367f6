// Helpers of the catalog tests: files written for one test, and the check
// that a planted secret reached no message and no log line.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "morv_core/logger_manager.hpp"

namespace morv_test {

// A file under the temporary directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content, const std::string& suffix = ".csv") {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() / ("morv_catalog_" + std::to_string(::getpid()) +
                                                      "_" + std::to_string(++counter) + suffix);
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline void expect_no_secret(const morv_core::LogCapture& logs, const std::string& secret) {
  for (const morv_core::LogRecord& record : logs.records()) {
    EXPECT_EQ(record.message.find(secret), std::string::npos)
        << "logger " << record.logger << " logged: " << record.message;
  }
}

}  // namespace morv_test
