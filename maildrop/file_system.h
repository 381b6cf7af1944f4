// The calls by which the Maildir store changes the file system, as one seam: tests record them
// to check the order that makes a message durable, fail one of them, or stop them all from one
// on, as a crash would. Each behaves as the POSIX call of its name: a result below 0, with
// errno set, is a failure. Deliveries make their calls from the drop's threads, several at
// once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace plx::maildrop {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int mkdir(const std::string& path, mode_t mode) = 0;
  virtual int open(const std::string& path, int flags, mode_t mode) = 0;
  virtual ssize_t write(int fd, const char* data, std::size_t size) = 0;
  virtual int fsync(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int unlink(const std::string& path) = 0;
};

// The system's own calls.
FileSystem& system_file_system();

}  // namespace plx::maildrop
