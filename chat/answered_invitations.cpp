/*
 * Keeps a bounded list of invitation keys in memory and in a text file, so that what one run has
 * answered is known to the next. The file is read once, by the constructor; lookups then use
 * memory alone, and each new key rewrites the whole file from the list.
 */
#include "chat/answered_invitations.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "container/file_io.h"
#include "platform/error.h"
#include "platform/text.h"

namespace plx::chat {
namespace {

constexpr std::int32_t kPathError = 75;

// Printable ASCII without blanks: what a key line may hold.
bool usable_key(std::string_view key) {
  // Bytes from 0x80 up fail the range test whether char is signed (negative) or not (above 0x7E).
  return !key.empty() && key.size() <= AnsweredInvitations::kMaxKeyLength &&
         std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

AnsweredInvitations::AnsweredInvitations(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return;
  // Room for every key at full length and its line break: 500 x 201 = 100500 bytes.
  const std::string text = read_whole_file(file_, kMaxKept * (kMaxKeyLength + 1));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its line break; start then passes the end of the text and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (usable_key(line)) keys_.emplace_back(line);
    start = end + 1;
  }
  while (keys_.size() > kMaxKept) keys_.pop_front();
}

bool AnsweredInvitations::contains(std::string_view key) const {
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

void AnsweredInvitations::add(const std::string& key) {
  if (!usable_key(key) || contains(key)) return;
  keys_.push_back(key);
  if (keys_.size() > kMaxKept) keys_.pop_front();
  std::string text;
  for (const std::string& k : keys_) text += k + "\n";
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) {
    throw Error(kPathError,
                from_utf8("cannot make " + file_.parent_path().string() + ": " + ec.message()));
  }
  write_file_atomically(file_, text);
}

std::string invitation_key(std::string_view message_id, const String& message) {
  if (usable_key(message_id)) return std::string(message_id);
  const std::string bytes = to_utf8(message);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 gives 32 bytes, so the key has 4 + 64 = 68 characters and is itself a usable key.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string key = "sha:";
  char hex[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    key += hex;
  }
  return key;
}

std::filesystem::path default_answered_file() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // A relative or empty value counts as unset.
  if (xdg != nullptr && *xdg == '/') {
    return std::filesystem::path(xdg) / "parlix" / "answered-invitations";
  }
  const char* home = std::getenv("HOME");
  // Without HOME the path is relative to the working directory.
  return std::filesystem::path(home != nullptr ? home : ".") / ".local" / "state" / "parlix" /
         "answered-invitations";
}

}  // namespace plx::chat
