// The system's file system with a gate the test controls: while it is closed, every flush of a
// file the store made (a message in tmp/) waits at it, so that a delivery stays in flight as
// long as the test wants. Flushes of directories pass, so that making a mailbox never waits.
// Called from the drop's threads, several at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include "maildrop/file_system.h"

namespace plx::maildrop::test {

class GatedFileSystem final : public FileSystem {
 public:
  // The gate starts open.
  void close_gate();
  void open_gate();
  // Waits, at most ten seconds, until `count` flushes wait at the gate; false when they did not.
  bool wait_until_held(std::size_t count);

  int mkdir(const std::string& path, mode_t mode) override;
  int open(const std::string& path, int flags, mode_t mode) override;
  ssize_t write(int fd, const char* data, std::size_t size) override;
  int fsync(int fd) override;
  int close(int fd) override;
  int rename(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::size_t held_ = 0;
  std::set<int> made_;  // descriptors of files opened with O_CREAT
};

}  // namespace plx::maildrop::test
