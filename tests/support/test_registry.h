/*
 * Each instance makes its own directory, exports TARVO_COM_REGISTRY pointing at a file in it for
 * the test's lifetime, then unsets the variable and deletes the directory on destruction.
 */
#pragma once
// Points the component registry at a fresh temporary file for one test.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class TempRegistry {
 public:
  TempRegistry() {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarvo-reg-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "com-registry.ini";
    ::setenv("TARVO_COM_REGISTRY", path_.c_str(), 1);
  }
  ~TempRegistry() {
    ::unsetenv("TARVO_COM_REGISTRY");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_, path_;
};
