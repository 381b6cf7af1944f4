// The drop's users and their password hashes, made and checked with crypt(3).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace plx::maildrop {

// 1 to 64 of A-Z a-z 0-9 . _ -, not starting with a dot: safe as a directory name.
bool valid_user_name(std::string_view name);

// A yescrypt hash of `password` with a fresh random salt. Throws MailDropError for a password
// that holds NUL, CR or LF, or when the system cannot make a salt.
std::string hash_password(std::string_view password);

// The hash checked for a login name that is no user: made once (the first call takes as long
// as hash_password), of the same kind and cost as hash_password's, from a random password
// nobody knows, so that refusing an unknown user costs the time of a wrong password.
const std::string& dummy_password_hash();

// True when crypt(3) of `password` with the settings of `hash` gives `hash`. Safe to call from
// several threads at once; takes as long as the hash's scheme and cost make it.
bool password_matches(std::string_view password, const std::string& hash);

class UserTable {
 public:
  // Reads a file of "name:hash" lines (blank lines and lines starting with # are skipped).
  // Throws MailDropError naming the file and line of anything else.
  void load(const std::string& file);
  // Throws MailDropError for a bad name or password.
  void add(std::string_view name, std::string_view password);
  // Adds the user with a hash made before; throws MailDropError for a bad name.
  void set_hash(std::string_view name, std::string hash);
  // The hash of a user, empty for one that does not exist.
  std::string hash_of(std::string_view name) const;

  // Names are matched without regard to case; the canonical name is in small letters.
  bool exists(std::string_view name) const;
  // What a login as `name` is checked against: its hash, or dummy_password_hash() for a name
  // that is no user (a login as it fails whatever the password).
  const std::string& hash_to_check(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, std::string> hashes_;
};

// The canonical (small letters) form of a user name.
std::string canonical_user(std::string_view name);

// The lines of a users file with `name` added or its hash replaced (used to write the file).
std::string users_file_with(std::string_view current, std::string_view name, std::string_view hash);

}  // namespace plx::maildrop
