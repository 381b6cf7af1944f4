// A fresh directory for one test, removed with everything in it at the end.
#pragma once

#include <string>
#include <vector>

namespace plx::maildrop::test {

class TestDirectory {
 public:
  TestDirectory();
  ~TestDirectory();
  TestDirectory(const TestDirectory&) = delete;
  TestDirectory& operator=(const TestDirectory&) = delete;

  const std::string& path() const { return path_; }
  // The permission bits of a file, -1 when it does not exist.
  static int mode(const std::string& file);
  static std::string read(const std::string& file);
  // The names in a directory, sorted; dot entries left out.
  static std::vector<std::string> list(const std::string& dir);

 private:
  std::string path_;
};

}  // namespace plx::maildrop::test
