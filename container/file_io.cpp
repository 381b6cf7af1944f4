#include "container/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "container/form.h"
#include "platform/error.h"
#include "platform/text.h"

namespace plx {

namespace {

[[noreturn]] void fail(std::int32_t number, const std::filesystem::path& file,
                       const std::string& what) {
  throw Error(number, from_utf8(file.string() + ": " + what));
}

[[noreturn]] void fail_errno(const std::filesystem::path& file, const std::string& what) {
  const int code = errno;
  fail(form_error::kFileAccess, file, what + ": " + std::strerror(code));
}

// Closes the descriptor and removes the temporary file unless released.
class Temporary {
 public:
  Temporary(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  void release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

// Where a save of `file` writes: `file` itself when it is missing or a regular file; the
// regular file that a symbolic link leads to, so that the link stays a link, as editors do.
// Anything else (a device, a FIFO, a directory, a link to nothing) is refused: replacing it
// would destroy what it is.
std::filesystem::path save_target(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return file;
    fail_errno(file, "cannot look at it");
  }
  std::filesystem::path target = file;
  if (S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(file.c_str(), nullptr);
    if (resolved == nullptr) {
      if (errno == ENOENT) fail(form_error::kFileAccess, file, "a symbolic link to nothing");
      fail_errno(file, "cannot follow the symbolic link");
    }
    target = resolved;
    std::free(resolved);
    if (::stat(target.c_str(), &st) != 0) fail_errno(file, "cannot look at it");
  }
  if (!S_ISREG(st.st_mode)) fail(form_error::kFileAccess, file, "not a regular file");
  return target;
}

}  // namespace

std::string read_whole_file(const std::filesystem::path& file, std::size_t limit) {
  // Without blocking: opening a FIFO waits for a writer, opening a device may do anything.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) fail(form_error::kFileNotFound, file, "File not found");
    fail_errno(file, "cannot open");
  }
  Temporary guard(fd, "");
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail_errno(file, "cannot read");
  if (!S_ISREG(st.st_mode)) fail(form_error::kFileAccess, file, "not a regular file");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(file, "cannot read");
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limit) {
      fail(form_error::kInvalidFormat, file,
           "larger than " + std::to_string(limit) + " bytes: not a form file");
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

void write_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                           unsigned new_file_mode) {
  const std::filesystem::path target = save_target(file);
  const std::filesystem::path dir =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) fail_errno(file, "cannot create a temporary file beside it");
  Temporary temp(fd, name.data());

  struct stat old {};
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : new_file_mode;
  if (::fchmod(fd, mode) != 0) fail_errno(file, "cannot set the mode of the temporary file");
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(file, "cannot write");
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail_errno(file, "cannot sync");
  if (temp.close() != 0) fail_errno(file, "cannot write");
  if (::rename(temp.path().c_str(), target.c_str()) != 0) fail_errno(file, "cannot replace");
  temp.release();
  // The rename is durable once the directory is synced; the file is already in place.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

}  // namespace plx
