/*
 * Passes calls on to the system's file system, but holds fsync of files opened with O_CREAT while
 * the gate is closed. One mutex guards the gate, the count of held flushes and the descriptor set;
 * one condition variable serves both the test and the held threads. The real calls run outside the
 * lock.
 */
#include "testing/maildrop/gated_file_system.h"

#include <fcntl.h>

#include <chrono>

namespace plx::maildrop::test {

void GatedFileSystem::close_gate() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
}

void GatedFileSystem::open_gate() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = false;
  }
  changed_.notify_all();
}

bool GatedFileSystem::wait_until_held(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ >= count; });
}

int GatedFileSystem::mkdir(const std::string& path, mode_t mode) {
  return system_file_system().mkdir(path, mode);
}

int GatedFileSystem::open(const std::string& path, int flags, mode_t mode) {
  const int fd = system_file_system().open(path, flags, mode);
  if (fd >= 0 && (flags & O_CREAT) != 0) {
    const std::lock_guard lock(mutex_);
    made_.insert(fd);
  }
  return fd;
}

ssize_t GatedFileSystem::write(int fd, const char* data, std::size_t size) {
  return system_file_system().write(fd, data, size);
}

int GatedFileSystem::fsync(int fd) {
  {
    std::unique_lock lock(mutex_);
    if (made_.count(fd) != 0 && closed_) {
      ++held_;
      // Wakes wait_until_held(), which waits on the same condition as the flushes, hence
      // notify_all.
      changed_.notify_all();
      changed_.wait(lock, [&] { return !closed_; });
      --held_;
    }
  }
  return system_file_system().fsync(fd);
}

int GatedFileSystem::close(int fd) {
  {
    const std::lock_guard lock(mutex_);
    // Before the real close: afterwards another thread's open may get the same number, and this
    // would erase its entry.
    made_.erase(fd);
  }
  return system_file_system().close(fd);
}

int GatedFileSystem::rename(const std::string& from, const std::string& to) {
  return system_file_system().rename(from, to);
}

int GatedFileSystem::unlink(const std::string& path) {
  return system_file_system().unlink(path);
}

}  // namespace plx::maildrop::test
