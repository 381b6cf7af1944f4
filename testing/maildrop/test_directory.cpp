/*
 * Makes a fresh temporary directory, removes it with its contents on destruction, and offers
 * helpers to inspect files.
 */
#include "testing/maildrop/test_directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plx::maildrop::test {

TestDirectory::TestDirectory() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "parlix-maildrop-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TestDirectory::~TestDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int TestDirectory::mode(const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return -1;
  // Drops the file type bits and keeps the permissions: 0100600 becomes 0600.
  return static_cast<int>(info.st_mode & 07777);
}

// A file that cannot be opened reads as empty.
std::string TestDirectory::read(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> TestDirectory::list(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare lists.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace plx::maildrop::test
