/*
 * Sends each operation through call(), which numbers and records it before deciding whether the
 * real one runs. Descriptors are mapped to their paths, so that write, fsync and close can be
 * recorded by path. Nothing is locked, so calls must not overlap.
 */
#include "testing/maildrop/recording_file_system.h"

#include <fcntl.h>

#include <cerrno>

namespace plx::maildrop::test {

template <class Real>
auto RecordingFileSystem::call(Call record, const Real& real) -> decltype(real()) {
  const std::size_t n = calls_.size();
  calls_.push_back(std::move(record));
  // An unset fail_at_ equals no number. With stop_at(3), calls 0 to 2 are real and the fourth and
  // later ones fail.
  if (n == fail_at_ || (stop_at_ && n >= *stop_at_)) {
    calls_.back().failed = true;
    errno = EIO;
    return -1;
  }
  const auto result = real();
  calls_.back().failed = result < 0;
  return result;
}

int RecordingFileSystem::mkdir(const std::string& path, mode_t mode) {
  return call({"mkdir", path, "", false, false},
              [&] { return system_file_system().mkdir(path, mode); });
}

int RecordingFileSystem::open(const std::string& path, int flags, mode_t mode) {
  const int fd = call({"open", path, "", (flags & O_CREAT) != 0, false},
                      [&] { return system_file_system().open(path, flags, mode); });
  // Failed opens leave no entry.
  if (fd >= 0) paths_[fd] = path;
  return fd;
}

ssize_t RecordingFileSystem::write(int fd, const char* data, std::size_t size) {
  return call({"write", paths_[fd], "", false, false},
              [&] { return system_file_system().write(fd, data, size); });
}

int RecordingFileSystem::fsync(int fd) {
  return call({"fsync", paths_[fd], "", false, false},
              [&] { return system_file_system().fsync(fd); });
}

int RecordingFileSystem::close(int fd) {
  const std::string path = paths_[fd];
  paths_.erase(fd);
  // The descriptor goes even when the call is made to fail, as Linux lets it go.
  const int result = system_file_system().close(fd);
  // The real close has already run, so a forced failure changes only the recorded and returned
  // result.
  return call({"close", path, "", false, false}, [&] { return result; });
}

int RecordingFileSystem::rename(const std::string& from, const std::string& to) {
  return call({"rename", from, to, false, false},
              [&] { return system_file_system().rename(from, to); });
}

int RecordingFileSystem::unlink(const std::string& path) {
  return call({"unlink", path, "", false, false},
              [&] { return system_file_system().unlink(path); });
}

}  // namespace plx::maildrop::test
