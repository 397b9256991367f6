// Sets (or, with nullptr, unsets) an environment variable for one scope and
// puts back what was there before.
//
//   morv_test::ScopedEnv key("OPENAI_API_KEY", "sk-test");
//   morv_test::ScopedEnv none("DATASAUR_API_KEY", nullptr);
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace morv_test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      old_ = old;
    }
    value ? ::setenv(name_.c_str(), value, 1) : ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace morv_test
