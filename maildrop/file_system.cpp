/*
 * Hands each call straight to the system without a retry, so a short write or an EINTR reaches the
 * caller as it came.
 */
#include "maildrop/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace plx::maildrop {
namespace {

class SystemFileSystem final : public FileSystem {
 public:
  int mkdir(const std::string& path, mode_t mode) override { return ::mkdir(path.c_str(), mode); }
  int open(const std::string& path, int flags, mode_t mode) override {
    return ::open(path.c_str(), flags, mode);
  }
  ssize_t write(int fd, const char* data, std::size_t size) override {
    return ::write(fd, data, size);
  }
  int fsync(int fd) override { return ::fsync(fd); }
  int close(int fd) override { return ::close(fd); }
  int rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str());
  }
  int unlink(const std::string& path) override { return ::unlink(path.c_str()); }
};

}  // namespace

// The object holds no state, so one serves all stores; the language has it made once even when
// several threads ask first at the same moment.
FileSystem& system_file_system() {
  static SystemFileSystem system;
  return system;
}

}  // namespace plx::maildrop
