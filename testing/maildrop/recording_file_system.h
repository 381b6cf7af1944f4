// The system's file system as the Maildir store changes it, every call written down; one call
// can be made to fail, or every call from one on, as if the process had died right there.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "maildrop/file_system.h"

namespace plx::maildrop::test {

class RecordingFileSystem final : public FileSystem {
 public:
  struct Call {
    std::string name;     // mkdir, open, write, fsync, close, rename, unlink
    std::string path;     // of a descriptor: the path it was opened with
    std::string to;       // of a rename
    bool create = false;  // an open with O_CREAT
    bool failed = false;  // made to fail, or failed by itself
  };

  // Call number `n` (counted from 0 over everything recorded) fails with EIO.
  void fail_at(std::size_t n) { fail_at_ = n; }
  // Calls from number `n` on fail with EIO and change nothing.
  void stop_at(std::size_t n) { stop_at_ = n; }
  const std::vector<Call>& calls() const { return calls_; }

  int mkdir(const std::string& path, mode_t mode) override;
  int open(const std::string& path, int flags, mode_t mode) override;
  ssize_t write(int fd, const char* data, std::size_t size) override;
  int fsync(int fd) override;
  int close(int fd) override;
  int rename(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;

 private:
  // Records the call, then makes it fail or makes the real one.
  template <class Real>
  auto call(Call record, const Real& real) -> decltype(real());

  std::vector<Call> calls_;
  std::map<int, std::string> paths_;  // of open descriptors
  std::optional<std::size_t> fail_at_;
  std::optional<std::size_t> stop_at_;
};

}  // namespace plx::maildrop::test
