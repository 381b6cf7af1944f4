/*
 * Adds a user to the users file, or replaces that user's hash, by rewriting the whole file. The
 * name is checked and the password hashed first, so bad input throws before the disk is touched.
 * The old text then goes through users_file_with, and the result is written to a ".new" file that
 * is renamed into place.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "maildrop/mail_drop.h"
#include "maildrop/user_table.h"

namespace plx::maildrop {

void add_user_to_file(const std::string& users_file, std::string_view name,
                      std::string_view password) {
  if (!valid_user_name(name)) {
    throw MailDropError("bad user name \"" + std::string(name) +
                        "\": use 1 to 64 of A-Z a-z 0-9 . _ - (not starting with a dot)");
  }
  const std::string hash = hash_password(password);
  std::string current;
  {
    std::ifstream in(users_file, std::ios::binary);
    // A file that does not exist yet counts as empty, so the first user creates it.
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      current = text.str();
    } else if (errno != ENOENT) {
      throw MailDropError("cannot read " + users_file + ": " + std::strerror(errno));
    }
  }
  const std::string text = users_file_with(current, name, hash);
  // Written beside the file and renamed over it: a reader sees the old file or the new one.
  const std::string temporary = users_file + ".new";
  ::unlink(temporary.c_str());
  // O_EXCL insists on creating the file here, so mode 0600 holds from its first byte and nothing
  // already at that path is written through.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw MailDropError("cannot write " + temporary + ": " + std::strerror(errno));
  // The data is synced before the rename, so that a crash cannot leave the new name on unwritten
  // contents.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  const int saved = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    throw MailDropError("cannot write " + temporary + ": " +
                        std::strerror(written ? errno : saved));
  }
  if (::rename(temporary.c_str(), users_file.c_str()) != 0) {
    // The message is taken before unlink, which may change errno.
    const std::string error = std::strerror(errno);
    ::unlink(temporary.c_str());
    throw MailDropError("cannot replace " + users_file + ": " + error);
  }
}

}  // namespace plx::maildrop
