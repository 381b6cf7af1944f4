/*
 * Works straight on the directories and keeps no index in memory: list() scans them at each call,
 * and the keys it returns, such as new/<name>, are what read() and remove() append to the mailbox
 * path. A delivery passes through prepare(), unique_name() and write_temporary() for each
 * recipient, then through the renames, then through the directory flushes, with remove_copies() as
 * its one way back. Delivering threads share the root and host name, fixed once the store is
 * built, and an atomic counter.
 */
#include "maildrop/maildir_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "maildrop/mail_drop.h"

namespace plx::maildrop {
namespace {

// Reads errno when called, so no other system call may come between the failure and this.
std::string system_error_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// "/srv/mail" gives "/srv", "/srv" gives "/" and "mail" gives ".": each can be opened as a
// directory to flush.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What POP3 may show as the unique id: the name before the Maildir flags when it fits the
// rules (1 to 70 printable characters), else a hash of it.
std::string uid_of(const std::string& name) {
  // "17.M5P9Q1.host:2,S" gives "17.M5P9Q1.host", so the id stays the same when a reader adds flags
  // to the name.
  const std::string base = name.substr(0, name.find(':'));
  // Bytes from 0x80 up fail whether char is signed (they are negative) or not.
  const bool fits =
      !base.empty() && base.size() <= 70 &&
      std::all_of(base.begin(), base.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  if (fits) return base;
  unsigned long long h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : base) h = (h ^ c) * 1099511628211ull;
  // "h", 16 hex digits and the end mark take 18 bytes.
  char text[24];
  std::snprintf(text, sizeof text, "h%016llx", h);
  return text;
}

}  // namespace

MaildirStore::MaildirStore(std::string root, FileSystem& files)
    : root_(std::move(root)), files_(files) {
  try {
    make_directory(root_);
  } catch (const std::runtime_error& e) {
    throw MailDropError(e.what());
  }
  // Zeroed and passed one byte short, since a host name cut to fit may come without its end mark.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::strcpy(name, "localhost");
  // Maildir names must not hold "/" or ":"; keep them short enough to serve as POP3 ids.
  for (char* c = name; *c != '\0' && host_.size() < 24; ++c) {
    host_ += (*c == '/' || *c == ':' || *c <= 0x20 || *c >= 0x7F) ? '_' : *c;
  }
}

// A directory made is flushed into its parent at once: a message flushed into it later would
// be lost with it otherwise.
void MaildirStore::make_directory(const std::string& path) {
  // Tries first and looks afterwards: when two threads make the same directory, the later gets
  // EEXIST and goes on to the check below.
  if (files_.mkdir(path, 0700) == 0) return sync_directory(parent_of(path));
  if (errno != EEXIST) throw std::runtime_error(system_error_text("cannot make " + path));
  struct stat info {};
  // stat() follows links, so a link to a directory will do.
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw std::runtime_error(path + " is there but not a directory");
  }
}

void MaildirStore::sync_directory(const std::string& path) {
  const int fd = files_.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(system_error_text("cannot open " + path));
  const int result = files_.fsync(fd);
  // close() may change errno, and the text below must tell why the flush failed.
  const int saved = errno;
  files_.close(fd);
  errno = saved;
  if (result != 0) throw std::runtime_error(system_error_text("cannot flush " + path));
}

// The counter parts names made in the same microsecond, the process id those of other processes.
// The padding lets names sort by time as text: 1700000000 s and 42 us in process 77, third call,
// give "1700000000.M000042P77Q3.<host>".
std::string MaildirStore::unique_name() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  char name[128];
  std::snprintf(name, sizeof name, "%010lld.M%06ldP%dQ%llu.%s", static_cast<long long>(now.tv_sec),
                static_cast<long>(now.tv_usec), static_cast<int>(::getpid()), ++counter_,
                host_.c_str());
  return name;
}

void MaildirStore::prepare(const std::string& user) {
  const std::string box = root_ + "/" + user;
  make_directory(box);
  // The box comes first because mkdir() makes one level at a time.
  for (const char* sub : {"/tmp", "/new", "/cur"}) make_directory(box + sub);
  for (const char* sub : {"/tmp", "/new"}) {
    // Making an entry takes both write and search permission; cur/ is not asked about, as
    // deliveries put nothing there.
    if (::access((box + sub).c_str(), W_OK | X_OK) != 0) {
      throw std::runtime_error(system_error_text("cannot write in " + box + sub));
    }
  }
}

void MaildirStore::deliver(const std::vector<std::string>& users, std::string_view message) {
  // All copies or none: after a failure the client is told to try again, and a copy kept from
  // this try would be doubled by the next.
  std::vector<Copy> copies;
  try {
    for (const std::string& user : users) {
      prepare(user);
      // Recorded before its file is made, so that a half-written one is removed too. A user named
      // twice gets two copies under different names.
      copies.push_back({root_ + "/" + user, unique_name()});
      write_temporary(copies.back(), message);
    }
    // Starts only when all copies are on the disk: a full disk shows up before any reader can see
    // a message.
    for (Copy& copy : copies) {
      if (files_.rename(copy.temporary(), copy.final()) != 0) {
        throw std::runtime_error(
            system_error_text("cannot move the message into " + copy.box + "/new"));
      }
      // Tells remove_copies() which of the two paths holds the file.
      copy.placed = true;
    }
    for (const Copy& copy : copies) sync_directory(copy.box + "/new");
  } catch (...) {
    remove_copies(copies);
    throw;
  }
}

void MaildirStore::write_temporary(const Copy& copy, std::string_view message) {
  const std::string path = copy.temporary();
  const int fd = files_.open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(system_error_text("cannot make " + path));
  try {
    // write() may take less than asked: of 10 bytes with 4 taken, 6 go round again. An empty
    // message skips the loop and still makes a file.
    while (!message.empty()) {
      const ssize_t n = files_.write(fd, message.data(), message.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(system_error_text("cannot write " + path));
      message.remove_prefix(static_cast<std::size_t>(n));
    }
    if (files_.fsync(fd) != 0) throw std::runtime_error(system_error_text("cannot flush " + path));
  } catch (...) {
    files_.close(fd);
    throw;
  }
  // Outside the try block, or the handler would close the descriptor a second time.
  if (files_.close(fd) != 0) throw std::runtime_error(system_error_text("cannot write " + path));
}

void MaildirStore::remove_copies(const std::vector<Copy>& copies) {
  for (const Copy& copy : copies) {
    if (!copy.placed) {
      // The file may never have been made; the result is ignored.
      files_.unlink(copy.temporary());
      continue;
    }
    files_.unlink(copy.final());
    try {
      sync_directory(copy.box + "/new");
    } catch (const std::runtime_error&) {
      // The copy is gone for readers now; a crash may bring it back, as it may any removal.
    }
  }
}

std::vector<StoredMessage> MaildirStore::list(const std::string& user) {
  // The bare name is kept beside the message because the key starts with its directory and would
  // sort cur/ before new/.
  std::vector<std::pair<std::string, StoredMessage>> found;  // sorted by file name
  for (const char* sub : {"new", "cur"}) {
    const std::string dir = root_ + "/" + user + "/" + sub;
    DIR* d = ::opendir(dir.c_str());
    // A mailbox not made yet has neither directory and so lists as empty.
    if (d == nullptr) continue;
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name.empty() || name[0] == '.') continue;
      struct stat info {};
      // A file moved or removed since readdir() named it is left out.
      if (::stat((dir + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      found.push_back(
          {name,
           {std::string(sub) + "/" + name, uid_of(name), static_cast<std::size_t>(info.st_size)}});
    }
    ::closedir(d);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<StoredMessage> out;
  for (auto& [name, message] : found) out.push_back(std::move(message));
  return out;
}

std::string MaildirStore::read(const std::string& user, const std::string& key) {
  const std::string path = root_ + "/" + user + "/" + key;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(system_error_text("cannot read " + path));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // The text is made before close() can change errno.
    const std::string error = system_error_text("cannot read " + path);
    ::close(fd);
    throw std::runtime_error(error);
  }
  // Sized once and read into; a file cut short meanwhile gives what there is.
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string error = system_error_text("cannot read " + path);
      ::close(fd);
      throw std::runtime_error(error);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(filled);
  return text;
}

void MaildirStore::remove(const std::string& user, const std::string& key) {
  const std::string path = root_ + "/" + user + "/" + key;
  // ENOENT counts as done, so removing twice is harmless.
  if (files_.unlink(path) != 0 && errno != ENOENT) {
    throw std::runtime_error(system_error_text("cannot remove " + path));
  }
}

}  // namespace plx::maildrop
