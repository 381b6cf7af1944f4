/*
 * Keeps the mail users and their password hashes, and checks passwords with libcrypt. Names are
 * folded to lower case on the way in and on each lookup, so "Bob" and "bob" are one user. The
 * users file has one name:hash per line: load() reads it into the table, and users_file_with()
 * produces the new text when one entry changes. For a name that is not in the table,
 * hash_to_check() supplies a dummy hash, so that a login attempt costs the same work whether or
 * not the user exists.
 */
#include "maildrop/user_table.h"

#include <crypt.h>
#include <openssl/rand.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "maildrop/mail_drop.h"

namespace plx::maildrop {
namespace {

// The length is given because the set itself contains a NUL. libcrypt takes a C string, so
// "secret\0x" would be hashed as just "secret".
bool has_control_break(std::string_view text) {
  return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

// Compares without an early exit, so that the time taken says nothing about the hash.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered with OR over the whole length, so where the first one lies does not
  // show in the time.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// Without slashes and without a leading dot, a name can be neither a path, nor "..", nor a hidden
// file.
bool valid_user_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string canonical_user(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string hash_password(std::string_view password) {
  if (has_control_break(password)) {
    throw MailDropError("a password cannot hold NUL, CR or LF");
  }
  // A null random source makes libcrypt take the salt from the system's random generator.
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr) {
    throw MailDropError(std::string("cannot make a salt for the password hash: ") +
                        std::strerror(errno));
  }
  // crypt_data takes many kilobytes, so it goes on the heap; make_unique also clears it.
  auto data = std::make_unique<crypt_data>();
  const std::string text(password);
  const char* hash = crypt_rn(text.c_str(), salt, data.get(), sizeof *data);
  // libcrypt can report a failure as a string starting with "*", which must never be kept as a
  // hash.
  if (hash == nullptr || hash[0] == '*') {
    throw MailDropError("cannot hash the password");
  }
  return hash;
}

const std::string& dummy_password_hash() {
  // Made on the first call and then kept for the life of the process. If making it throws, the
  // next call tries again.
  static const std::string hash = [] {
    unsigned char random[24];
    if (RAND_bytes(random, sizeof random) != 1)
      throw MailDropError("cannot make a random password");
    std::string password;
    // Maps each byte to '!' through '~': 0 gives '!', 93 gives '~' and 94 gives '!' again. None of
    // these is a character that hash_password() refuses.
    for (unsigned char c : random) password += static_cast<char>('!' + c % 94);
    return hash_password(password);
  }();
  return hash;
}

bool password_matches(std::string_view password, const std::string& hash) {
  if (has_control_break(password)) return false;
  auto data = std::make_unique<crypt_data>();
  const std::string text(password);
  // The stored hash serves as the setting: libcrypt reads the method, cost and salt from its
  // start, so the right password gives the same string again.
  const char* made = crypt_rn(text.c_str(), hash.c_str(), data.get(), sizeof *data);
  return made != nullptr && made[0] != '*' && same_text(made, hash);
}

// Adds to what the table already holds, and for a repeated name the last line wins. A bad line
// throws with its number, and the entries read before it stay.
void UserTable::load(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw MailDropError("cannot read the users file " + file + ": " + std::strerror(errno));
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Accepts files with CR LF line ends; a CR left on the hash would make every comparison fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(':');
    const std::string where = file + " line " + std::to_string(number);
    if (colon == std::string::npos) throw MailDropError(where + ": expected name:hash");
    const std::string name = line.substr(0, colon);
    const std::string hash = line.substr(colon + 1);
    if (!valid_user_name(name)) throw MailDropError(where + ": bad user name \"" + name + "\"");
    if (hash.empty() || hash[0] != '$') {
      throw MailDropError(where + ": the hash of " + name + " is not a crypt(3) hash");
    }
    hashes_[canonical_user(name)] = hash;
  }
}

void UserTable::add(std::string_view name, std::string_view password) {
  if (!valid_user_name(name)) {
    throw MailDropError("bad user name \"" + std::string(name) +
                        "\": use 1 to 64 of A-Z a-z 0-9 . _ - (not starting with a dot)");
  }
  // The hash is made before the entry is created, so a refused password leaves the table as it
  // was.
  hashes_[canonical_user(name)] = hash_password(password);
}

void UserTable::set_hash(std::string_view name, std::string hash) {
  if (!valid_user_name(name)) throw MailDropError("bad user name \"" + std::string(name) + "\"");
  hashes_[canonical_user(name)] = std::move(hash);
}

// An empty string means that there is no such user.
std::string UserTable::hash_of(std::string_view name) const {
  const auto found = hashes_.find(canonical_user(name));
  return found == hashes_.end() ? std::string() : found->second;
}

bool UserTable::exists(std::string_view name) const {
  return hashes_.count(canonical_user(name)) != 0;
}

// The reference leads into the table or to the dummy, so a caller that keeps it while the entry
// may change needs a copy.
const std::string& UserTable::hash_to_check(std::string_view name) const {
  const auto found = hashes_.find(canonical_user(name));
  return found == hashes_.end() ? dummy_password_hash() : found->second;
}

std::vector<std::string> UserTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, hash] : hashes_) out.push_back(name);
  return out;
}

std::string users_file_with(std::string_view current, std::string_view name,
                            std::string_view hash) {
  const std::string user = canonical_user(name);
  std::istringstream in{std::string(current)};
  std::string out, line;
  bool replaced = false;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    // A colon was found, so the line is not empty and line[0] exists. Comment lines are kept even
    // if they contain a colon.
    if (colon != std::string::npos && line[0] != '#' &&
        canonical_user(line.substr(0, colon)) == user) {
      // Later entries of the same user are dropped, because load() would let the last one override
      // the new hash. With "Bob:$a", "#x" and "bob:$b", setting bob to H leaves "bob:H" and "#x".
      if (replaced) continue;
      line = user + ":" + std::string(hash);
      replaced = true;
    }
    out += line + "\n";
  }
  if (!replaced) out += user + ":" + std::string(hash) + "\n";
  return out;
}

}  // namespace plx::maildrop
